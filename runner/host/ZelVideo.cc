/*
 * Decodes a video into premultiplied RGBA images and encodes such images into a new video, through
 * the FFmpeg libraries. The reader takes packets from the container, feeds the decoder and
 * converts the frames to RGBA, handing over the compressed audio packets it meets on the way. The
 * writer converts images to the encoder's pixel format and interleaves the encoded packets with
 * that audio, which is never decoded. What VideoReader::open() learns of the streams sets up
 * VideoWriter::open(), so the reader is opened first. On the writing side, frames and audio come
 * between open() and finish().
 */
#include "ZelVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace zelhost {

namespace {

// The libraries report through av_log: its lines are kept (the last error of each thread) so that a
// failure's message can say what the library saw, and nothing reaches standard error on its own.
thread_local char lastLibraryError[256];

// Levels grow with verbosity, so warnings and anything chattier are dropped. Trailing newlines and
// spaces go because the text ends up inside a longer message; a line that is empty after that
// leaves the previous error in place.
void keepLibraryLog(void *, int level, const char *format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[256];
  vsnprintf(line, sizeof line, format, arguments);
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == ' ')) line[--n] = 0;
  if (n > 0) memcpy(lastLibraryError, line, n + 1);
}

void quietLibraries() {
  // The log callback belongs to the whole process, so it is installed once, however many readers
  // and writers are made.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(keepLibraryLog); });
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  std::string message = text;
  if (lastLibraryError[0] && message.find(lastLibraryError) == std::string::npos)
    message += std::string(": ") + lastLibraryError;
  // Cleared once used, so that a later failure does not quote this one's cause.
  lastLibraryError[0] = 0;
  return message;
}

// A failure while reading: the system's errors are "cannot be read", everything else is damage.
PngReadResult readFailure(int code, const std::string &what) {
  // ENOENT, for example, gives the error's own text alone, while AVERROR_INVALIDDATA gives `what`
  // with the error's text in brackets.
  if (code == AVERROR(EIO) || code == AVERROR(EACCES) || code == AVERROR(ENOENT) || code == AVERROR(EISDIR))
    return {PngReadStatus::unreadable, errorText(code)};
  return {PngReadStatus::notAnImage, what + " (" + errorText(code) + ")"};
}

bool sizeAcceptableForVideo(int width, int height) {
  // The product is taken in 64 bits because it can pass the range of int: 65535 x 65535 meets both
  // side limits but is 4294836225 pixels, far above the 268435456 allowed. A frame of 20000 x
  // 10000 passes.
  return width > 0 && height > 0 && width <= int(kMaxImageSide) && height <= int(kMaxImageSide) &&
         uint64_t(width) * uint64_t(height) <= kMaxImagePixels;
}

}  // namespace

// What the writer needs to know of the input, copied out of the reader's format context. This
// struct owns the dictionaries and codec parameters, and Audio itself frees nothing, so pass it by
// reference: a copy would free them twice.
struct VideoStreamInfo {
  AVRational timeBase{0, 1};
  AVRational frameRate{0, 1};
  AVRational sampleAspect{0, 1};
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVDictionary *containerMetadata = nullptr;
  struct Audio {
    // The stream's number in the input container. The entry's position in `audio` is a different
    // number, the slot that AudioPacket carries from reader to writer.
    int inputIndex = -1;
    AVCodecParameters *parameters = nullptr;
    AVRational timeBase{0, 1};
    AVDictionary *metadata = nullptr;
    int disposition = 0;
  };
  std::vector<Audio> audio;
  ~VideoStreamInfo() {
    av_dict_free(&containerMetadata);
    for (Audio &a : audio) {
      avcodec_parameters_free(&a.parameters);
      av_dict_free(&a.metadata);
    }
  }
};

AudioPacket::AudioPacket() : packet(av_packet_alloc()) {}
AudioPacket::~AudioPacket() { av_packet_free(&packet); }

// The release functions in the destructor accept null, so an open() that stopped halfway needs no
// cleanup of its own.
struct VideoReader::State {
  std::string path;
  AVFormatContext *format = nullptr;
  AVCodecContext *decoder = nullptr;
  int stream = -1;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  SwsContext *scale = nullptr;
  // Set once the container is exhausted and the decoder has been told so; from then on no more
  // packets are read.
  bool draining = false;
  bool keepAudio = true;
  uint64_t frames = 0;
  // The time last handed out, after any adjustment, in units of info.timeBase; AV_NOPTS_VALUE
  // until the first frame.
  int64_t lastPts = AV_NOPTS_VALUE;
  VideoStreamInfo info;
  ~State() {
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  // Translates a container stream number into a slot, or -1 for a stream that is not audio.
  int audioSlot(int index) const {
    for (size_t i = 0; i < info.audio.size(); ++i)
      if (info.audio[i].inputIndex == index) return int(i);
    return -1;
  }
};

VideoReader::VideoReader() : s_(std::make_unique<State>()) { quietLibraries(); }
VideoReader::~VideoReader() = default;

PngReadResult VideoReader::open(const std::string &path) {
  s_->path = path;
  lastLibraryError[0] = 0;
  int code = avformat_open_input(&s_->format, path.c_str(), nullptr, nullptr);
  if (code < 0) return readFailure(code, "not a video file the libraries can read");
  // Set only now because avformat_open_input() creates the context. It asks the demuxer to report
  // damage as an error instead of carrying on past it.
  s_->format->error_recognition |= AV_EF_EXPLODE;
  code = avformat_find_stream_info(s_->format, nullptr);
  if (code < 0) return readFailure(code, "damaged video file");
  const AVCodec *codec = nullptr;
  // The result is either a stream number or a negative error code, which is why the same member is
  // compared with AVERROR_DECODER_NOT_FOUND below.
  s_->stream = av_find_best_stream(s_->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s_->stream < 0 || !codec)
    return {PngReadStatus::notAnImage, s_->stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video stream"
                                                                               : "it has no video stream"};
  AVStream *stream = s_->format->streams[s_->stream];
  // Checked before a decoder is set up for this size. next() checks again, because a stream can
  // change its frame size on the way.
  if (!sizeAcceptableForVideo(stream->codecpar->width, stream->codecpar->height))
    return {PngReadStatus::notAnImage, "its frames are too large (" + std::to_string(stream->codecpar->width) + " x " +
                                           std::to_string(stream->codecpar->height) + ")"};
  s_->decoder = avcodec_alloc_context3(codec);
  s_->packet = av_packet_alloc();
  s_->frame = av_frame_alloc();
  if (!s_->decoder || !s_->packet || !s_->frame) return {PngReadStatus::unreadable, "out of memory"};
  avcodec_parameters_to_context(s_->decoder, stream->codecpar);
  // Tells the decoder the unit of the packets' timestamps, which are passed to it unconverted.
  s_->decoder->pkt_timebase = stream->time_base;
  // Zero lets libavcodec choose the number of threads.
  s_->decoder->thread_count = 0;
  // Damage in the stream is an error: a decoder that conceals it would hand over frames that are not
  // the input's.
  s_->decoder->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
  code = avcodec_open2(s_->decoder, codec, nullptr);
  if (code < 0) return readFailure(code, "cannot decode its video stream");
  for (unsigned i = 0; i < s_->format->nb_streams; ++i) {
    AVStream *other = s_->format->streams[i];
    // Asks the demuxer to drop subtitles, data and further video streams; audio streams are
    // switched back on just below.
    if (i != unsigned(s_->stream)) other->discard = AVDISCARD_ALL;
    if (other->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    other->discard = AVDISCARD_DEFAULT;
    VideoStreamInfo::Audio audio;
    audio.inputIndex = int(i);
    audio.parameters = avcodec_parameters_alloc();
    if (!audio.parameters || avcodec_parameters_copy(audio.parameters, other->codecpar) < 0)
      return {PngReadStatus::unreadable, "out of memory"};
    audio.timeBase = other->time_base;
    av_dict_copy(&audio.metadata, other->metadata, 0);
    audio.disposition = other->disposition;
    // The pointers now belong to `info`, whose destructor frees them; the local Audio releases
    // nothing when it goes out of scope.
    s_->info.audio.push_back(audio);
  }
  VideoStreamInfo &info = s_->info;
  info.timeBase = stream->time_base;
  // Yields 0/1 when no rate can be told, a case next() handles by stepping one tick at a time.
  info.frameRate = av_guess_frame_rate(s_->format, stream, nullptr);
  info.sampleAspect = stream->codecpar->sample_aspect_ratio;
  info.colorSpace = stream->codecpar->color_space;
  info.primaries = stream->codecpar->color_primaries;
  info.transfer = stream->codecpar->color_trc;
  av_dict_copy(&info.containerMetadata, s_->format->metadata, 0);
  return {};
}

// Counts by reading the file again through a separate context, so the position of next() is not
// disturbed. Nothing is decoded: one packet of the video stream is taken as one frame. open() must
// have succeeded before, as it supplies the path and stream number. After a failure `count` holds
// the packets met so far.
PngReadResult VideoReader::countFrames(uint64_t &count) {
  count = 0;
  AVFormatContext *format = nullptr;
  int code = avformat_open_input(&format, s_->path.c_str(), nullptr, nullptr);
  if (code < 0) return readFailure(code, "not a video file the libraries can read");
  format->error_recognition |= AV_EF_EXPLODE;
  code = avformat_find_stream_info(format, nullptr);
  AVPacket *packet = av_packet_alloc();
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (int(i) != s_->stream) format->streams[i]->discard = AVDISCARD_ALL;
  PngReadResult result;
  if (code < 0) result = readFailure(code, "damaged video file");
  while (result.status == PngReadStatus::ok) {
    code = av_read_frame(format, packet);
    if (code == AVERROR_EOF) break;
    if (code < 0) {
      result = readFailure(code, "damaged video file");
      break;
    }
    if (packet->stream_index == s_->stream) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return result;
}

// Containers that do not state a count leave it at 0, so 0 here means unknown, not empty.
uint64_t VideoReader::statedFrameCount() const {
  int64_t n = s_->format->streams[s_->stream]->nb_frames;
  return n > 0 ? uint64_t(n) : 0;
}
uint32_t VideoReader::width() const { return uint32_t(s_->decoder->width); }
uint32_t VideoReader::height() const { return uint32_t(s_->decoder->height); }
std::string VideoReader::frameRateText() const {
  return std::to_string(s_->info.frameRate.num) + "/" + std::to_string(s_->info.frameRate.den);
}
// The flag and the discard setting work together: the setting spares the demuxer further audio,
// and the flag makes next() drop audio packets that still arrive, such as those buffered while the
// file was probed.
void VideoReader::keepAudio(bool keep) {
  s_->keepAudio = keep;
  for (const VideoStreamInfo::Audio &audio : s_->info.audio)
    s_->format->streams[audio.inputIndex]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}
const VideoStreamInfo &VideoReader::info() const { return s_->info; }
uint64_t VideoReader::framesRead() const { return s_->frames; }

// Asks the decoder for a frame first and reads a packet only when it wants more input, since a
// packet can yield no frame or several. Audio met on the way is appended to `audio`; the call that
// sets `end` can still deliver some, so the caller has to take it then too. `pts` and `duration`
// are in units of info().timeBase.
PngReadResult VideoReader::next(RgbaImage &image, int64_t &pts, int64_t &duration, bool &end,
                                std::vector<std::unique_ptr<AudioPacket>> *audio) {
  end = false;
  for (;;) {
    int code = avcodec_receive_frame(s_->decoder, s_->frame);
    if (code == 0) break;
    if (code == AVERROR_EOF) {
      // A container that states its frame count and gives fewer frames was cut short.
      uint64_t stated = statedFrameCount();
      if (stated > 0 && s_->frames < stated)
        return {PngReadStatus::notAnImage, "the video ends early: " + std::to_string(s_->frames) + " of its " +
                                               std::to_string(stated) + " frames could be read"};
      end = true;
      return {};
    }
    if (code != AVERROR(EAGAIN)) return readFailure(code, "damaged video stream at frame " + std::to_string(s_->frames));
    // After the end was signalled the decoder should give frames or report its end. If it kept
    // asking for input, the loop would meet the end of the file again and again.
    if (s_->draining) return {PngReadStatus::notAnImage, "the decoder stopped before the end of the stream"};
    code = av_read_frame(s_->format, s_->packet);
    if (code == AVERROR_EOF) {
      s_->draining = true;
      // A null packet marks the end of the input, so that the decoder releases the frames it still
      // holds for reordering or in its threads.
      avcodec_send_packet(s_->decoder, nullptr);
      continue;
    }
    if (code < 0) return readFailure(code, "damaged video file at frame " + std::to_string(s_->frames));
    if (s_->packet->stream_index == s_->stream) {
      code = avcodec_send_packet(s_->decoder, s_->packet);
      av_packet_unref(s_->packet);
      if (code < 0 && code != AVERROR(EAGAIN))
        return readFailure(code, "damaged video stream at frame " + std::to_string(s_->frames));
      continue;
    }
    int slot = s_->audioSlot(s_->packet->stream_index);
    if (slot >= 0 && s_->keepAudio && audio) {
      audio->push_back(std::make_unique<AudioPacket>());
      // Hands over the payload without copying it and leaves the reader's packet blank, so the
      // unref below has nothing to free for it.
      av_packet_move_ref(audio->back()->packet, s_->packet);
      // The output numbers its streams differently, so the packet carries its slot, with which
      // VideoWriter::writeAudio() looks up the output stream and time base.
      audio->back()->packet->stream_index = slot;
    }
    av_packet_unref(s_->packet);
  }

  AVFrame *frame = s_->frame;
  if (!sizeAcceptableForVideo(frame->width, frame->height)) {
    av_frame_unref(frame);
    return {PngReadStatus::notAnImage, "frame " + std::to_string(s_->frames) + " is too large"};
  }
  AVPixelFormat source = AVPixelFormat(frame->format);
  // Returns the same context while size and format stay the same and builds a new one when they
  // change, so a change in mid-stream is followed.
  s_->scale = sws_getCachedContext(s_->scale, frame->width, frame->height, source, frame->width, frame->height,
                                   AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  if (!s_->scale) {
    av_frame_unref(frame);
    return {PngReadStatus::notAnImage, std::string("cannot convert frames of pixel format ") +
                                           (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "?")};
  }
  // The frame's own colour matrix and range, so that the RGB is the picture's.
  const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(source);
  bool rgb = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
  if (!rgb) {
    int *table = nullptr, *ignoredTable = nullptr, sourceRange = 0, range = 0, brightness = 0, contrast = 0,
        saturation = 0;
    // Called for brightness, contrast and saturation, which are passed back unchanged below; the
    // tables and ranges it returns are not used.
    sws_getColorspaceDetails(s_->scale, &table, &sourceRange, &ignoredTable, &range, &brightness, &contrast,
                             &saturation);
    // The YUVJ formats imply full range even when the frame does not say so. In limited range
    // 8-bit luma 16 is black and 235 white; read as full range, they would become dark grey and a
    // dull white.
    int full = frame->color_range == AVCOL_RANGE_JPEG || source == AV_PIX_FMT_YUVJ420P ||
               source == AV_PIX_FMT_YUVJ422P || source == AV_PIX_FMT_YUVJ444P;
    const int *coefficients = sws_getCoefficients(frame->colorspace);
    sws_setColorspaceDetails(s_->scale, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, brightness,
                             contrast, saturation);
  }
  image.width = uint32_t(frame->width);
  image.height = uint32_t(frame->height);
  image.scaleFactor = 1;
  image.pixels.resize(size_t(image.width) * image.height * 4);
  uint8_t *planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding: a width of 1920 gives 7680 bytes.
  int strides[4] = {int(image.width * 4), 0, 0, 0};
  sws_scale(s_->scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
  // The conversion leaves alpha straight, while the composition's images are premultiplied.
  // Formats without alpha come out opaque, where premultiplying would change nothing.
  if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) premultiply(image);

  pts = frame->best_effort_timestamp;
  duration = frame->pkt_duration;
  AVRational rate = s_->info.frameRate;
  // One frame in ticks of the time base: 25 frames/s with a time base of 1/12800 gives 512. A
  // coarse time base can round this to 0, hence the minimum of 1 below.
  int64_t step = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), s_->info.timeBase) : 1;
  if (step <= 0) step = 1;
  if (duration <= 0) duration = step;
  if (pts == AV_NOPTS_VALUE) pts = s_->lastPts == AV_NOPTS_VALUE ? 0 : s_->lastPts + step;
  // Encoders need rising times: a repeated or falling one (a damaged index) moves on by one tick.
  if (s_->lastPts != AV_NOPTS_VALUE && pts <= s_->lastPts) pts = s_->lastPts + 1;
  // Keeps the adjusted time, so that corrections build on each other: input times 100, 90, 90 go
  // out as 100, 101, 102.
  s_->lastPts = pts;
  ++s_->frames;
  av_frame_unref(frame);
  return {};
}

struct VideoWriter::State {
  AVFormatContext *format = nullptr;
  AVIOContext *io = nullptr;
  AVCodecContext *encoder = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  SwsContext *scale = nullptr;
  AVRational inputTimeBase{0, 1};
  std::vector<AVRational> audioTimeBases;
  std::vector<int> audioStreams;
  bool headerWritten = false;
  uint32_t width = 0, height = 0;
  // Durations of the frames in the encoder, by presentation time: packets come out reordered.
  struct Pending {
    int64_t pts;
    int64_t duration;
  };
  // A ring in which the newest frame overwrites the oldest, so a duration can be found only while
  // the encoder lags by fewer than 64 frames. A duration of 0 marks an unused entry.
  Pending pending[64] = {};
  size_t pendingNext = 0;
  ~State() {
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    if (format) avformat_free_context(format);
    if (io) {
      // Freed through the context because libavformat may have replaced the buffer that open()
      // allocated. The FILE behind it is not closed here.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

namespace {

// Output callback for libavformat. A short write counts as a failure; EIO stands in when errno is
// 0, because AVERROR(0) would be 0 and not an error.
int writeToFile(void *opaque, uint8_t *data, int size) {
  FILE *file = static_cast<FILE *>(opaque);
  if (fwrite(data, 1, size_t(size), file) != size_t(size)) return AVERROR(errno ? errno : EIO);
  return size;
}

// Lets a muxer go back and fill in sizes or an index. AVSEEK_SIZE asks for the file's size and
// moves nothing; the flush comes first so that fstat() counts the bytes still in stdio's buffer.
// AVSEEK_FORCE is masked out because fseeko() does not know it.
int64_t seekInFile(void *opaque, int64_t offset, int whence) {
  FILE *file = static_cast<FILE *>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    if (fflush(file) != 0 || fstat(fileno(file), &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  if (fseeko(file, off_t(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
  return ftello(file);
}

// Looks among the encoder's private options without opening it: the search flag says that the
// object is only a pointer to a class, not a real context.
bool hasCrfOption(const AVCodec *codec) {
  return codec->priv_class && av_opt_find(const_cast<AVClass **>(&codec->priv_class), "crf", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

VideoWriter::VideoWriter() : s_(std::make_unique<State>()) { quietLibraries(); }
VideoWriter::~VideoWriter() = default;

bool VideoWriter::checkSettings(const EncodeSettings &settings, std::string &error) {
  quietLibraries();
  const AVCodec *codec = avcodec_find_encoder_by_name(settings.codec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
    error = "--codec: '" + settings.codec + "' is no video encoder of this system's libavcodec";
    return false;
  }
  // A negative crf means that none was given, which suits any encoder.
  if (settings.crf >= 0 && !hasCrfOption(codec)) {
    error = "--crf: the encoder " + settings.codec + " has no constant-quality setting; give --bitrate instead";
    return false;
  }
  return true;
}

// Judges by the name alone, so the file need not exist; an unknown extension gives an empty
// string.
std::string containerForName(const std::string &name) {
  quietLibraries();
  const AVOutputFormat *format = av_guess_format(nullptr, name.c_str(), nullptr);
  return format ? format->name : "";
}

// Builds the output in the order the libraries need: the encoder is opened before its parameters
// are copied to the stream, and the video and audio streams all exist before the header is
// written. `file` has to stay open until finish() is done. After a failure the partly built state
// is left to the destructor.
bool VideoWriter::open(FILE *file, const std::string &targetName, const VideoStreamInfo &input, uint32_t width,
                       uint32_t height, const EncodeSettings &settings, bool copyAudio, std::string &error) {
  lastLibraryError[0] = 0;
  const AVOutputFormat *container = av_guess_format(nullptr, targetName.c_str(), nullptr);
  if (!container) {
    error = "its name tells no video container (give it an extension such as .mp4, .mkv or .mov)";
    return false;
  }
  const AVCodec *codec = avcodec_find_encoder_by_name(settings.codec.c_str());
  if (!codec) {
    error = "no encoder " + settings.codec;
    return false;
  }
  // The answer is negative when the container cannot tell; only a definite 0 is a refusal.
  if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    error = std::string("the container ") + container->name + " cannot hold " + codec->name + " video";
    return false;
  }
  int code = avformat_alloc_output_context2(&s_->format, container, nullptr, targetName.c_str());
  if (code < 0) {
    error = errorText(code);
    return false;
  }
  unsigned char *buffer = static_cast<unsigned char *>(av_malloc(1 << 16));
  // Once made, the context holds the buffer; if it cannot be made, the buffer is still ours and is
  // freed below.
  s_->io = buffer ? avio_alloc_context(buffer, 1 << 16, 1, file, nullptr, writeToFile, seekInFile) : nullptr;
  if (!s_->io) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  s_->format->pb = s_->io;
  // Tells libavformat that the output context is the caller's, to be released by State.
  s_->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  av_dict_copy(&s_->format->metadata, input.containerMetadata, 0);

  s_->encoder = avcodec_alloc_context3(codec);
  s_->frame = av_frame_alloc();
  s_->packet = av_packet_alloc();
  if (!s_->encoder || !s_->frame || !s_->packet) {
    error = "out of memory";
    return false;
  }
  AVCodecContext *e = s_->encoder;
  e->width = int(width);
  e->height = int(height);
  // Keeping the input's time base lets the times from VideoReader::next() reach the encoder
  // unchanged.
  e->time_base = input.timeBase;
  e->framerate = input.frameRate;
  e->sample_aspect_ratio = input.sampleAspect;
  // 4:2:0 where the encoder has it (what every player takes), else its format nearest to RGB.
  e->pix_fmt = AV_PIX_FMT_NONE;
  if (codec->pix_fmts) {
    for (const AVPixelFormat *f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == AV_PIX_FMT_YUV420P) e->pix_fmt = AV_PIX_FMT_YUV420P;
    if (e->pix_fmt == AV_PIX_FMT_NONE) e->pix_fmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
  } else {
    e->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(e->pix_fmt);
  bool rgb = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
  // The masks pick out the remainder by the chroma block size. For 4:2:0 both are 1, so a width of
  // 1921 is refused; for 4:4:4 both are 0 and any size passes.
  if (descriptor && ((e->width & ((1 << descriptor->log2_chroma_w) - 1)) || (e->height & ((1 << descriptor->log2_chroma_h) - 1)))) {
    error = std::string(av_get_pix_fmt_name(e->pix_fmt)) + " video needs an even width and height, not " +
            std::to_string(width) + " x " + std::to_string(height) + " (give --width and --height)";
    return false;
  }
  // The same colour matrix as the input's, so that the decoder's conversion is undone exactly.
  e->colorspace = input.colorSpace;
  e->color_primaries = input.primaries;
  e->color_trc = input.transfer;
  // Limited range, matching the target range of 0 given to the colour conversion further down.
  e->color_range = AVCOL_RANGE_MPEG;
  e->thread_count = 0;
  // Some containers, MP4 among them, keep the codec's setup in the file header and not in the
  // packets. The encoder has to know this before it is opened.
  if (s_->format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary *options = nullptr;
  // A bit rate takes precedence over constant quality. An encoder with neither runs on its own
  // defaults.
  if (settings.bitRate > 0) {
    e->bit_rate = settings.bitRate;
  } else if (hasCrfOption(codec)) {
    av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : kDefaultCrf, 0);
  }
  code = avcodec_open2(e, codec, &options);
  // Options the encoder did not recognise are left in the dictionary, so it needs freeing after
  // success as well.
  av_dict_free(&options);
  if (code < 0) {
    error = "the encoder " + settings.codec + " did not start: " + errorText(code);
    return false;
  }
  s_->stream = avformat_new_stream(s_->format, nullptr);
  if (!s_->stream || avcodec_parameters_from_context(s_->stream->codecpar, e) < 0) {
    error = "out of memory";
    return false;
  }
  // Only a wish: writing the header may change the stream's time base, which is why drainEncoder()
  // and writeAudio() convert times afterwards.
  s_->stream->time_base = e->time_base;
  s_->stream->avg_frame_rate = input.frameRate;
  s_->stream->r_frame_rate = input.frameRate;
  s_->stream->sample_aspect_ratio = input.sampleAspect;
  s_->inputTimeBase = input.timeBase;

  if (copyAudio)
    for (const VideoStreamInfo::Audio &audio : input.audio) {
      if (avformat_query_codec(container, audio.parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        error = std::string("the container ") + container->name + " cannot hold the input's " +
                avcodec_get_name(audio.parameters->codec_id) + " audio";
        return false;
      }
      AVStream *out = avformat_new_stream(s_->format, nullptr);
      if (!out || avcodec_parameters_copy(out->codecpar, audio.parameters) < 0) {
        error = "out of memory";
        return false;
      }
      // A tag from the input's container may mean nothing in this one; zero lets the muxer choose
      // its own.
      out->codecpar->codec_tag = 0;
      out->time_base = audio.timeBase;
      out->disposition = audio.disposition;
      av_dict_copy(&out->metadata, audio.metadata, 0);
      // Both lists grow together and in the order of input.audio, so a packet's slot indexes
      // either of them.
      s_->audioStreams.push_back(out->index);
      s_->audioTimeBases.push_back(audio.timeBase);
    }
  code = avformat_write_header(s_->format, nullptr);
  if (code < 0) {
    error = "cannot start the " + std::string(container->name) + " file: " + errorText(code);
    return false;
  }
  s_->headerWritten = true;
  s_->frame->format = e->pix_fmt;
  s_->frame->width = e->width;
  s_->frame->height = e->height;
  // The format and size set above determine how much is allocated, so they have to come first.
  code = av_frame_get_buffer(s_->frame, 0);
  if (code < 0) {
    error = errorText(code);
    return false;
  }
  // RGB0: the fourth byte is ignored, so premultiplied colour goes in as colour over black.
  s_->scale = sws_getContext(e->width, e->height, AV_PIX_FMT_RGB0, e->width, e->height, e->pix_fmt,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!s_->scale) {
    error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(e->pix_fmt);
    return false;
  }
  if (!rgb) {
    int *table = nullptr, *ignoredTable = nullptr, sourceRange = 0, range = 0, brightness = 0, contrast = 0,
        saturation = 0;
    sws_getColorspaceDetails(s_->scale, &ignoredTable, &sourceRange, &table, &range, &brightness, &contrast,
                             &saturation);
    // The reader's conversion in reverse: full-range RGB goes in, limited-range YUV with the
    // input's matrix comes out.
    sws_setColorspaceDetails(s_->scale, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(input.colorSpace),
                             0, brightness, contrast, saturation);
  }
  s_->width = width;
  s_->height = height;
  return true;
}

uint32_t VideoWriter::width() const { return s_->width; }
uint32_t VideoWriter::height() const { return s_->height; }

// Takes packets until the encoder wants another frame or, after finish() has signalled the end,
// has none left; both count as success. Called after every frame so that finished packets do not
// pile up in the encoder.
bool VideoWriter::drainEncoder(std::string &error) {
  State &s = *s_;
  for (;;) {
    int code = avcodec_receive_packet(s.encoder, s.packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) {
      error = "the encoder failed: " + errorText(code);
      return false;
    }
    // Some encoders leave the duration unset. It is looked up by presentation time because packets
    // can leave in another order than the frames went in.
    if (s.packet->duration <= 0)
      for (const auto &p : s.pending)
        if (p.pts == s.packet->pts && p.duration > 0) s.packet->duration = p.duration;
    s.packet->stream_index = s.stream->index;
    // With an encoder time base of 1/25 and a stream time base of 1/12800, time 3 becomes 1536.
    av_packet_rescale_ts(s.packet, s.encoder->time_base, s.stream->time_base);
    // Takes over the packet's data and leaves the packet blank, so no unref is needed before the
    // next round. The muxer may hold packets back to order them across streams.
    code = av_interleaved_write_frame(s.format, s.packet);
    if (code < 0) {
      error = "cannot write the video: " + errorText(code);
      return false;
    }
  }
}

// Times have to rise from call to call, as those of VideoReader::next() do. The size is fixed by
// open(), since the encoder and the scaler were set up for it.
bool VideoWriter::writeFrame(const RgbaImage &image, int64_t pts, int64_t duration, std::string &error) {
  State &s = *s_;
  if (image.width != s.width || image.height != s.height) {
    error = "the warped frames changed size from " + std::to_string(s.width) + " x " + std::to_string(s.height) +
            " to " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " (give --width and --height to keep one size)";
    return false;
  }
  // The encoder may still refer to the previous picture's buffer; in that case the frame gets a
  // new one, as writing into the old would alter a picture not yet encoded.
  int code = av_frame_make_writable(s.frame);
  if (code < 0) {
    error = errorText(code);
    return false;
  }
  const uint8_t *planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {int(image.width * 4), 0, 0, 0};
  sws_scale(s.scale, planes, strides, 0, int(image.height), s.frame->data, s.frame->linesize);
  s.frame->pts = pts;
  s.frame->pkt_duration = duration;
  s.pending[s.pendingNext] = {pts, duration};
  s.pendingNext = (s.pendingNext + 1) % std::size(s.pending);
  code = avcodec_send_frame(s.encoder, s.frame);
  if (code < 0) {
    error = "the encoder refused a frame: " + errorText(code);
    return false;
  }
  return drainEncoder(error);
}

// Rewrites the packet for the output and gives its data to the muxer, so the caller cannot use it
// again. A slot without an output stream counts as success, so when open() was told not to copy
// audio, packets are simply passed over.
bool VideoWriter::writeAudio(AudioPacket &audio, std::string &error) {
  State &s = *s_;
  int slot = audio.packet->stream_index;
  if (slot < 0 || size_t(slot) >= s.audioStreams.size()) return true;
  AVStream *out = s.format->streams[s.audioStreams[size_t(slot)]];
  audio.packet->stream_index = out->index;
  av_packet_rescale_ts(audio.packet, s.audioTimeBases[size_t(slot)], out->time_base);
  // The byte position refers to the input file; -1 marks it as unknown in the output.
  audio.packet->pos = -1;
  int code = av_interleaved_write_frame(s.format, audio.packet);
  if (code < 0) {
    error = "cannot write the audio: " + errorText(code);
    return false;
  }
  return true;
}

// The null frame makes the encoder release the frames it holds back, and their packets have to be
// written before the trailer, which completes the file. AVERROR_EOF is accepted because it means
// the end was already signalled.
bool VideoWriter::finish(std::string &error) {
  State &s = *s_;
  int code = avcodec_send_frame(s.encoder, nullptr);
  if (code < 0 && code != AVERROR_EOF) {
    error = "the encoder failed: " + errorText(code);
    return false;
  }
  if (!drainEncoder(error)) return false;
  code = av_write_trailer(s.format);
  if (code < 0) {
    error = "cannot finish the video: " + errorText(code);
    return false;
  }
  avio_flush(s.io);
  // avio_flush() returns nothing, so a failed write shows only in the context's error field.
  if (s.io->error < 0) {
    error = errorText(s.io->error);
    return false;
  }
  return true;
}

}  // namespace zelhost
