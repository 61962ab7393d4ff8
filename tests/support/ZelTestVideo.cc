/*
 * Encodes synthetic clips and takes video files apart into plain values that tests can compare.
 * makeClip draws each picture with clipFrame, converts it to YUV 4:2:0 and passes it, like the
 * sine tones it computes, through writePackets, which moves the encoder's output into the
 * container. readContents goes the other way: it keeps packet times and audio bytes and, on
 * request, decodes the pictures back to RGBA. colourDifference can then measure a decoded picture
 * against the one clipFrame drew.
 */
#include "ZelTestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <math.h>

#include <algorithm>
#include <cstdlib>

namespace zeltest {

namespace {

// av_strerror fills the buffer with a generic message even for a code it does not know, so the
// result is usable either way.
std::string text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// Sends one frame and writes whatever packets the encoder has ready, which may be none or several
// because encoders hold frames back. A null frame starts draining: the loop then runs until
// AVERROR_EOF, and the encoder takes no more frames. In normal use EAGAIN ends the loop and only
// means that more input is needed.
bool writePackets(AVFormatContext *format, AVCodecContext *encoder, AVStream *stream, AVFrame *frame,
                  std::string &error) {
  int code = avcodec_send_frame(encoder, frame);
  if (code < 0) {
    error = "send_frame: " + text(code);
    return false;
  }
  AVPacket *packet = av_packet_alloc();
  for (;;) {
    code = avcodec_receive_packet(encoder, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) {
      error = "receive_packet: " + text(code);
      av_packet_free(&packet);
      return false;
    }
    packet->stream_index = stream->index;
    // The muxer may choose its own stream time base when the header is written. With an encoder
    // base of 1/25 and a stream base of 1/12800, pts 1 becomes 512.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    // This call takes over the packet's reference and leaves the packet blank, so the same
    // AVPacket can be filled again on the next turn.
    code = av_interleaved_write_frame(format, packet);
    if (code < 0) {
      error = "write: " + text(code);
      av_packet_free(&packet);
      return false;
    }
  }
  av_packet_free(&packet);
  return true;
}

}  // namespace

zelhost::RgbaImage clipFrame(int k, int width, int height) {
  zelhost::RgbaImage image{uint32_t(width), uint32_t(height), 1, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t *p = &image.pixels[(size_t(y) * width + x) * 4];
      // Four columns by three rows of blocks, whose parity flips with each k. At 64x48 the blocks
      // are 16 pixels square: pixel (20, 5) has 1 + 0 + k, so it is dark at k = 0 and bright at k
      // = 1.
      bool block = ((x * 4 / width) + (y * 3 / height) + k) % 2 == 0;
      // The divisor is at least 1, so a picture one pixel wide or high does not divide by zero.
      p[0] = uint8_t(x * 255 / std::max(1, width - 1));
      // The vertical ramp moves up 8 steps a frame and wraps at 256, so its offset repeats after
      // 32 frames.
      p[1] = uint8_t((y * 255 / std::max(1, height - 1) + k * 8) & 255);
      // The dark level runs from 40 to 95 in steps of 5 and starts again every 12 frames, staying
      // well below the bright 200.
      p[2] = block ? uint8_t(200) : uint8_t(40 + (k * 5) % 60);
      p[3] = 255;
    }
  return image;
}

// Once the container context exists, a failure clears `ok` instead of returning, so the encoding
// and writing steps are skipped and the cleanup at the end still runs.
bool makeClip(const std::string &path, const ClipSettings &settings, std::string &error) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext *format = nullptr;
  int code = avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str());
  if (code < 0) {
    error = "container: " + text(code);
    return false;
  }
  bool ok = true;
  const AVCodec *videoCodec = avcodec_find_encoder_by_name(settings.codec.c_str());
  AVCodecContext *video = avcodec_alloc_context3(videoCodec);
  video->width = settings.width;
  video->height = settings.height;
  // The time base is the inverse of the frame rate, so one tick lasts one frame and the frame
  // number can serve as pts.
  video->time_base = AVRational{settings.rateDen, settings.rateNum};
  video->framerate = AVRational{settings.rateNum, settings.rateDen};
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  video->gop_size = 12;
  // Containers with this flag keep the codec headers in the stream parameters, not in the packets.
  // The encoder must know before avcodec_open2, which produces those headers.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary *options = nullptr;
  // crf is a private option of the encoder, so it goes through the dictionary and is set for
  // libx264 alone.
  if (settings.codec == "libx264") av_dict_set_int(&options, "crf", settings.crf, 0);
  code = avcodec_open2(video, videoCodec, &options);
  av_dict_free(&options);
  if (code < 0) {
    error = "video encoder: " + text(code);
    ok = false;
  }
  AVStream *videoStream = avformat_new_stream(format, nullptr);
  avcodec_parameters_from_context(videoStream->codecpar, video);
  videoStream->time_base = video->time_base;
  videoStream->avg_frame_rate = video->framerate;

  AVCodecContext *audio = nullptr;
  AVStream *audioStream = nullptr;
  if (ok && settings.audio) {
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    audio = avcodec_alloc_context3(aac);
    audio->sample_rate = 48000;
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 128000;
    audio->time_base = AVRational{1, 48000};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    code = avcodec_open2(audio, aac, nullptr);
    if (code < 0) {
      error = "audio encoder: " + text(code);
      ok = false;
    } else {
      audioStream = avformat_new_stream(format, nullptr);
      avcodec_parameters_from_context(audioStream->codecpar, audio);
      audioStream->time_base = audio->time_base;
    }
  }
  if (ok && (code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = "open: " + text(code);
    ok = false;
  }
  // Needs the open output and both streams with their parameters; packets may be written only
  // after it.
  if (ok && (code = avformat_write_header(format, nullptr)) < 0) {
    error = "header: " + text(code);
    ok = false;
  }
  AVFrame *frame = av_frame_alloc();
  SwsContext *scale = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGBA, settings.width, settings.height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                     nullptr, nullptr);
  // Video and audio in step: the audio frames that end before the next video frame go first.
  int64_t samples = 0;
  // Widening first keeps the product out of int, which 48000 * 44740 frames would already
  // overflow. The default 30 frames at 25/1 give 57600 samples.
  const int64_t totalSamples = int64_t(48000) * settings.frames * settings.rateDen / settings.rateNum;
  // Encodes whole audio frames until the limit is reached, so the last may run past it. At 25 fps
  // the first limit is 1920: with 1024-sample frames, two are sent and `samples` stands at 2048.
  // The clip's total is passed in the same way, by less than one frame.
  auto audioUpTo = [&](int64_t sampleLimit) {
    while (ok && audio && samples < std::min(sampleLimit, totalSamples)) {
      AVFrame *a = av_frame_alloc();
      a->format = audio->sample_fmt;
      a->nb_samples = audio->frame_size;
      av_channel_layout_copy(&a->ch_layout, &audio->ch_layout);
      a->sample_rate = 48000;
      av_frame_get_buffer(a, 0);
      for (int c = 0; c < 2; ++c) {
        float *data = reinterpret_cast<float *>(a->data[c]);
        // The format is planar, one buffer per channel: 440 Hz in the first, 550 Hz in the second.
        // Counting from `samples` keeps the sine continuous across frames.
        for (int i = 0; i < a->nb_samples; ++i) data[i] = 0.3f * float(sin(2 * M_PI * (440 + 110 * c) * double(samples + i) / 48000));
      }
      a->pts = samples;
      samples += a->nb_samples;
      ok = writePackets(format, audio, audioStream, a, error);
      av_frame_free(&a);
    }
  };
  for (int k = 0; ok && k < settings.frames; ++k) {
    audioUpTo(int64_t(48000) * (k + 1) * settings.rateDen / settings.rateNum);
    zelhost::RgbaImage image = clipFrame(k, settings.width, settings.height);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = settings.width;
    frame->height = settings.height;
    if (!frame->data[0]) av_frame_get_buffer(frame, 0);
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so the next conversion does not overwrite a picture
    // waiting to be encoded.
    av_frame_make_writable(frame);
    const uint8_t *planes[1] = {image.pixels.data()};
    int strides[1] = {settings.width * 4};
    sws_scale(scale, planes, strides, 0, settings.height, frame->data, frame->linesize);
    frame->pts = k;
    ok = writePackets(format, video, videoStream, frame, error);
  }
  // The null frame flushes the pictures the encoder still holds; they must be written before the
  // trailer.
  if (ok) ok = writePackets(format, video, videoStream, nullptr, error);
  if (ok && audio) {
    audioUpTo(totalSamples);
    if (ok) ok = writePackets(format, audio, audioStream, nullptr, error);
  }
  if (ok && (code = av_write_trailer(format)) < 0) {
    error = "trailer: " + text(code);
    ok = false;
  }
  sws_freeContext(scale);
  av_frame_free(&frame);
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
  // The output is closed before the context that points to it is freed. The encoder contexts above
  // may be null, which avcodec_free_context accepts.
  if (format->pb) avio_closep(&format->pb);
  avformat_free_context(format);
  return ok;
}

bool readContents(const std::string &path, VideoContents &contents, bool decodeFrames, std::string &error) {
  contents = VideoContents{};
  AVFormatContext *format = nullptr;
  int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  // On failure avformat_open_input frees the context and nulls the pointer, so closing is fine
  // after either call fails.
  if (code < 0 || (code = avformat_find_stream_info(format, nullptr)) < 0) {
    error = "open: " + text(code);
    avformat_close_input(&format);
    return false;
  }
  int videoIndex = -1, audioIndex = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVCodecParameters *p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++contents.videoStreams;
      // All streams are counted, but only the first of each kind is read.
      if (videoIndex < 0) videoIndex = int(i);
    }
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++contents.audioStreams;
      if (audioIndex < 0) audioIndex = int(i);
    }
  }
  if (videoIndex < 0) {
    error = "no video stream";
    avformat_close_input(&format);
    return false;
  }
  AVStream *vs = format->streams[videoIndex];
  contents.videoCodec = avcodec_get_name(vs->codecpar->codec_id);
  contents.rateNum = vs->avg_frame_rate.num;
  contents.rateDen = vs->avg_frame_rate.den;
  contents.videoSeconds = vs->duration != AV_NOPTS_VALUE ? double(vs->duration) * av_q2d(vs->time_base) : 0;
  contents.startSeconds = vs->start_time != AV_NOPTS_VALUE ? double(vs->start_time) * av_q2d(vs->time_base) : 0;
  AVCodecContext *decoder = nullptr;
  if (decodeFrames) {
    const AVCodec *codec = avcodec_find_decoder(vs->codecpar->codec_id);
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, vs->codecpar);
    avcodec_open2(decoder, codec, nullptr);
  }
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  SwsContext *scale = nullptr;
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      // The scaler is reused while size and pixel format stay the same and rebuilt when a frame
      // changes them.
      scale = sws_getCachedContext(scale, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_RGBA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
      zelhost::RgbaImage image{uint32_t(frame->width), uint32_t(frame->height), 1,
                               std::vector<uint8_t>(size_t(frame->width) * frame->height * 4)};
      uint8_t *planes[1] = {image.pixels.data()};
      int strides[1] = {frame->width * 4};
      sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
      contents.frames.push_back(std::move(image));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == videoIndex) {
      // Times come from the packets, so they are filled even without decoding. A pts of 512 at
      // 1/12800 becomes 40000.
      contents.framePts.push_back(av_rescale_q(packet->pts, vs->time_base, AVRational{1, 1000000}));
      if (decoder) {
        avcodec_send_packet(decoder, packet);
        receive();
      }
    } else if (packet->stream_index == audioIndex) {
      AVStream *as = format->streams[audioIndex];
      Packet p;
      // Audio times are put in units of 1/48000 second whatever the stream's time base, so files
      // from different containers can be compared.
      p.pts = av_rescale_q(packet->pts, as->time_base, AVRational{1, 48000});
      p.dts = av_rescale_q(packet->dts, as->time_base, AVRational{1, 48000});
      p.duration = av_rescale_q(packet->duration, as->time_base, AVRational{1, 48000});
      // The bytes are copied because av_packet_unref drops the packet's buffer below.
      p.data.assign(packet->data, packet->data + packet->size);
      contents.audio.push_back(std::move(p));
    }
    av_packet_unref(packet);
  }
  if (decoder) {
    // A null packet drains the decoder, which may still hold the last pictures for reordering.
    avcodec_send_packet(decoder, nullptr);
    receive();
  }
  // Packets arrive in decoding order, which differs from presentation order when the stream has
  // B-frames.
  std::sort(contents.framePts.begin(), contents.framePts.end());
  sws_freeContext(scale);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return true;
}

double colourDifference(const zelhost::RgbaImage &a, const zelhost::RgbaImage &b) {
  // Pictures of different size get a value far above the largest real difference, 255, so a
  // threshold test fails on them.
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  // Three of every four bytes were summed. Two pixels make 8 bytes and 6 colour values, so a
  // single value off by 12 gives 2.0.
  return sum / double(a.pixels.size() / 4 * 3);
}

}  // namespace zeltest
