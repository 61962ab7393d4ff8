/*
 * Turns the texts of --frames and --shard into a FrameSelection, then applies it to a known number
 * of frames. The parsers fill only their own fields, and only after every check has passed, so a
 * refused text leaves the selection unchanged. selectFrames cuts the range first and then takes
 * the shard out of what remains.
 */
#include "ZelFrameRange.h"

#include <stdlib.h>

#include <algorithm>

namespace zelhost {

namespace {

bool parseCount(const std::string &text, uint64_t &value) {
  // Eighteen digits always fit in 64 bits, so a typed number can never equal UINT64_MAX, the mark
  // for an open end, and last + 1 cannot wrap. Allowing digits only also refuses the signs and
  // spaces strtoull would accept.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool parseFrameRange(const std::string &text, FrameSelection &selection, std::string &error) {
  size_t colon = text.find(':');
  std::string first = colon == std::string::npos ? "" : text.substr(0, colon);
  std::string last = colon == std::string::npos ? "" : text.substr(colon + 1);
  uint64_t a = 0, b = UINT64_MAX;
  // "10:" leaves b at UINT64_MAX and ":19" leaves a at 0, while a lone ":" is refused.
  bool ok = colon != std::string::npos && (!first.empty() || !last.empty()) &&
            (first.empty() || parseCount(first, a)) && (last.empty() || parseCount(last, b));
  if (!ok) {
    error = "--frames takes FIRST:LAST (frame numbers from 0, LAST included; either may be left out), not '" +
            text + "'";
    return false;
  }
  if (b < a) {
    error = "--frames " + text + ": LAST is before FIRST";
    return false;
  }
  selection.hasRange = true;
  selection.first = a;
  selection.last = b;
  return true;
}

bool parseShard(const std::string &text, FrameSelection &selection, std::string &error) {
  size_t slash = text.find('/');
  uint64_t index = 0, count = 0;
  if (slash == std::string::npos || !parseCount(text.substr(0, slash), index) ||
      !parseCount(text.substr(slash + 1), count) || count == 0 || index >= count) {
    error = "--shard takes INDEX/COUNT with 0 <= INDEX < COUNT, not '" + text + "'";
    return false;
  }
  selection.hasShard = true;
  selection.shardIndex = index;
  selection.shardCount = count;
  return true;
}

FrameSpan selectFrames(const FrameSelection &selection, uint64_t total) {
  FrameSpan span;
  // A range past the input becomes empty: 200:300 of 100 frames gives begin = end = 100.
  span.begin = selection.hasRange ? std::min(selection.first, total) : 0;
  span.end = selection.hasRange && selection.last < total ? selection.last + 1 : total;
  bool rangeToTheEnd = !selection.hasRange || selection.last == UINT64_MAX;
  if (!selection.hasShard) {
    span.toTheEnd = rangeToTheEnd;
    return span;
  }
  // 128-bit products: i * n overflows 64 bits only for absurd counts, but it costs nothing to be exact.
  unsigned __int128 n = span.end - span.begin;
  // Each shard ends where the next begins, because both use the same rounded-down product: 10
  // frames in 3 shards give 0 to 3, 3 to 6 and 6 to 10, ends excluded.
  uint64_t from = span.begin + uint64_t(n * selection.shardIndex / selection.shardCount);
  uint64_t to = span.begin + uint64_t(n * (selection.shardIndex + 1) / selection.shardCount);
  span.begin = from;
  span.end = to;
  span.toTheEnd = rangeToTheEnd && selection.shardIndex + 1 == selection.shardCount;
  return span;
}

std::string describeSpan(const FrameSelection &selection, const FrameSpan &span, uint64_t total) {
  // The empty span is handled apart because end - 1 would wrap when end is 0; otherwise the last
  // frame is shown included, as in --frames.
  std::string frames = span.size() == 0 ? "no frame"
                                        : "frames " + std::to_string(span.begin) + ":" + std::to_string(span.end - 1);
  std::string of = " of " + std::to_string(total);
  if (selection.hasShard)
    return "shard " + std::to_string(selection.shardIndex) + "/" + std::to_string(selection.shardCount) + " (" +
           frames + of + ")";
  return frames + of;
}

}  // namespace zelhost
