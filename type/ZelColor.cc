/*
 * Reads colors from JSON arrays, objects and strings, writes them as JSON, hex and HTML, and
 * calculates with them. Components are floats with a nominal range of 0 to 1 that is mostly not
 * enforced; eightBit limits them when hex or 8-bit values are produced. Parsing starts from opaque
 * black and overwrites the components it finds, so partial input still gives a full color. Alpha
 * is stored separately from the other three components, and the averaging and brightness functions
 * weight by it.
 */
#include "ZelColor.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelInteger.h"
#include "ZelJsonUtil.h"
#include "ZelList_ZelColor.h"

extern "C" const char ZelColor_moduleDetails[] =
    "{\"title\":\"Color\",\"description\":\"A color, with component values specifying red, green, blue, and alpha "
    "(opacity).\",\"keywords\":[\"rgba\"]}";

namespace {

// Opaque black. Components absent from the input keep these values, so the array [1] reads as
// opaque red.
constexpr ZelColor defaultColor = {0, 0, 0, 1};

// The 8-bit value of a component: 255 at 1 and above, 0 at 0 and below (and for NaN), otherwise
// the integer part of 255·v, so 0.5 gives 127.
int eightBit(float v) {
  // Both ends are settled before the cast, because converting NaN or an out-of-range value to int
  // is undefined.
  if (isnan(v) || v <= 0) return 0;
  if (v >= 1) return 255;
  return static_cast<int>(255.0 * static_cast<double>(v));
}

float hexDigit(char c) { return static_cast<float>(ZelInteger_makeFromHexByte(static_cast<unsigned char>(c))); }

// Dividing by 255 maps "ff", 16·15 + 15, to exactly 1.
float hexPair(const char *pair) { return (16 * hexDigit(pair[0]) + hexDigit(pair[1])) / 255.0f; }

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; any other length gives the default color.
ZelColor fromHex(const char *text, size_t length) {
  ZelColor c = defaultColor;
  // The length includes the "#", so the three-digit form has length 4. One digit is divided by 15,
  // which equals doubling it: "8" gives 8/15, the same as "88" with 136/255. The forms without
  // alpha keep the default of 1.
  switch (length) {
    case 4:
    case 5:
      c.r = hexDigit(text[1]) / 15.0f;
      c.g = hexDigit(text[2]) / 15.0f;
      c.b = hexDigit(text[3]) / 15.0f;
      if (length == 5) c.a = hexDigit(text[4]) / 15.0f;
      break;
    case 7:
    case 9:
      c.r = hexPair(text + 1);
      c.g = hexPair(text + 3);
      c.b = hexPair(text + 5);
      if (length == 9) c.a = hexPair(text + 7);
      break;
    default:
      break;
  }
  return c;
}

// fmax, like fmin below, passes over a NaN when its other operand is a number.
float maxComponent(ZelColor c) { return static_cast<float>(fmax(c.r, fmax(c.g, c.b))); }

float minComponent(ZelColor c) { return static_cast<float>(fmin(c.r, fmin(c.g, c.b))); }

// One channel of the HSL conversion, with t the hue shifted for that channel. The value climbs
// from p to q over the first sixth of the turn, stays at q up to one half, falls back to p by two
// thirds and remains there. One correction by a full turn is enough for hues from 0 to 1 shifted
// by a third.
float hslChannel(float t, float p, float q) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6.0f) return p + (q - p) * 6 * t;
  if (t < 1.0f / 2.0f) return q;
  if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6;
  return p;
}

float clampUnit(double v) {
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : static_cast<float>(v);
}

}  // namespace

extern "C" {

ZelColor ZelColor_makeFromJson(struct json_object *js) {
  ZelColor c = defaultColor;
  switch (json_object_get_type(js)) {
    case json_type_array: {
      size_t n = json_object_array_length(js);
      float *components[] = {&c.r, &c.g, &c.b, &c.a};
      // Elements beyond the fourth are ignored, and a shorter array leaves the remaining defaults
      // in place.
      for (size_t i = 0; i < 4 && i < n; ++i)
        *components[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(js, i)));
      break;
    }
    case json_type_string: {
      const char *text = json_object_get_string(js);
      if (text[0] == '#') return fromHex(text, static_cast<size_t>(json_object_get_string_len(js)));
      // Scanning stops at the first number that cannot be read, and the components after it keep
      // their defaults: "1, 0.5" gives red 1, green 0.5, blue 0 and alpha 1.
      sscanf(text, "%20g, %20g, %20g, %20g", &c.r, &c.g, &c.b, &c.a);
      break;
    }
    case json_type_object: {
      const char *keys[] = {"r", "g", "b", "a"};
      float *components[] = {&c.r, &c.g, &c.b, &c.a};
      for (int i = 0; i < 4; ++i) {
        struct json_object *member = nullptr;
        // Keys are looked up by name, so their order is free and a missing one keeps its default.
        if (json_object_object_get_ex(js, keys[i], &member))
          *components[i] = static_cast<float>(ZelReal_makeFromJson(member));
      }
      break;
    }
    default:
      break;
  }
  return c;
}

struct json_object *ZelColor_getJson(ZelColor value) {
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "r", ZelReal_getJson(value.r));
  json_object_object_add(js, "g", ZelReal_getJson(value.g));
  json_object_object_add(js, "b", ZelReal_getJson(value.b));
  json_object_object_add(js, "a", ZelReal_getJson(value.a));
  return js;
}

ZelColor ZelColor_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelColor_makeFromJson); }

char *ZelColor_getString(ZelColor value) { return ZelJson_takeCompactString(ZelColor_getJson(value)); }

ZelText ZelColor_getHex(ZelColor value, bool includeAlpha) {
  // Fits the longest form exactly: "#", eight digits and the terminating NUL. This relies on
  // eightBit staying within 0 to 255, so that each component takes two digits. Red 1, green 0.5
  // and blue 0 give "#ff7f00".
  char text[10];
  if (includeAlpha)
    snprintf(text, sizeof text, "#%02x%02x%02x%02x", eightBit(value.r), eightBit(value.g), eightBit(value.b),
             eightBit(value.a));
  else
    snprintf(text, sizeof text, "#%02x%02x%02x", eightBit(value.r), eightBit(value.g), eightBit(value.b));
  return ZelText_make(text);
}

char *ZelColor_getShortSummary(ZelColor value) {
  // The swatch is drawn without alpha, which appears just as the fourth number.
  return ZelText_format(
      "<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> %4.02f, %4.02f, %4.02f, "
      "%4.02f",
      eightBit(value.r), eightBit(value.g), eightBit(value.b), value.r, value.g, value.b, value.a);
}

char *ZelColor_getSummary(ZelColor value) {
  ZelText hex = ZelColor_getHex(value, false);
  // Holds the hex text while the formatting reads it twice; it is released after the summary has
  // been built.
  ZelRetain(hex);
  char *summary = ZelText_format(
      "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
      "<table cellspacing=6> <tr> <td class='left'><span "
      "style='background-color:%s;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> "
      "<th>Blue</th> <th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> "
      "<td>%4.03f</td> <td>%4.03f</td> </tr> <tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> "
      "<td>%d</td> </tr> <tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
      hex, value.r, value.g, value.b, value.a, eightBit(value.r), eightBit(value.g), eightBit(value.b),
      eightBit(value.a), hex);
  ZelRelease(hex);
  return summary;
}

void ZelColor_retain(ZelColor) {}

void ZelColor_release(ZelColor) {}

ZelColor ZelColor_makeWithHSLA(ZelReal hue, ZelReal saturation, ZelReal lightness, ZelReal alpha) {
  float a = static_cast<float>(alpha);
  // Without saturation the hue has no effect, so the result is a gray. On this path the lightness
  // is used as given, while the path below limits it to 0 to 1. Alpha is not limited on either.
  if (saturation < 1e-5) {
    float l = static_cast<float>(lightness);
    return ZelColor{l, l, l, a};
  }
  // Drops whole turns, so a hue of 1.25 equals 0.25.
  float h = static_cast<float>(fmod(hue, 1));
  float l = clampUnit(lightness), s = clampUnit(saturation);
  // q is the upper and p the lower level of the channels. Hue 0, saturation 1 and lightness 0.5
  // give q = 1 and p = 0, which makes pure red.
  float q = lightness < 0.5 ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  return ZelColor{hslChannel(h + 1.0f / 3.0f, p, q), hslChannel(h, p, q), hslChannel(h - 1.0f / 3.0f, p, q), a};
}

void ZelColor_getHSLA(ZelColor color, ZelReal *hue, ZelReal *saturation, ZelReal *lightness, ZelReal *alpha) {
  float maximum = maxComponent(color), minimum = minComponent(color);
  float l = (maximum + minimum) / 2, h = 0, s = 0;
  // A gray keeps hue and saturation 0; the test also avoids dividing by a zero difference.
  if (maximum != minimum) {
    float d = maximum - minimum;
    s = l > 0.5f ? d / (2 - maximum - minimum) : d / (maximum + minimum);
    // The largest component selects the part of the color circle, counted in sixths. For (1, 0,
    // 0.5) the red case gives -0.5, and the added 6 keeps it positive: 5.5 / 6 is about 0.917.
    if (maximum == color.r)
      h = (color.g - color.b) / d + (color.g < color.b ? 6 : 0);
    else if (maximum == color.g)
      h = (color.b - color.r) / d + 2;
    else
      h = (color.r - color.g) / d + 4;
    h /= 6;
  }
  // Each output may be null when the caller does not need it.
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
  if (alpha) *alpha = color.a;
}

ZelReal ZelColor_getLightness(ZelColor color) { return (maxComponent(color) + minComponent(color)) / 2; }

// The components are multiplied by alpha first, so white at alpha 0.5 measures 0.5 in modes 0 to
// 8. Mode 1 raises them to the power 2.2 before weighting and takes the root afterwards, and
// numbers from 9 upward return the alpha itself.
ZelReal ZelColor_brightness(ZelColor color, uint32_t measure) {
  double r = color.r * color.a, g = color.g * color.a, b = color.b * color.a;
  switch (measure) {
    case 0:
      return 0.299 * r + 0.587 * g + 0.114 * b;
    case 1:
      return pow(0.2126 * pow(r, 2.2) + 0.7152 * pow(g, 2.2) + 0.0722 * pow(b, 2.2), 1 / 2.2);
    case 2:
      return (fmax(r, fmax(g, b)) + fmin(r, fmin(g, b))) / 2;
    case 3:
      return (r + g + b) / 3;
    case 4:
      return fmax(r, fmax(g, b));
    case 5:
      return fmin(r, fmin(g, b));
    case 6:
      return r;
    case 7:
      return g;
    case 8:
      return b;
    default:
      return color.a;
  }
}

bool ZelColor_areEqual(ZelColor a, ZelColor b) {
  return ZelReal_areEqual(a.r, b.r) && ZelReal_areEqual(a.g, b.g) && ZelReal_areEqual(a.b, b.b) &&
         ZelReal_areEqual(a.a, b.a);
}

bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance) {
  // The bound is inclusive, and a NaN component makes the colors unequal because its comparison is
  // false.
  return fabsf(a.r - b.r) <= tolerance && fabsf(a.g - b.g) <= tolerance && fabsf(a.b - b.b) <= tolerance &&
         fabsf(a.a - b.a) <= tolerance;
}

// Orders by red, then green, blue and alpha. Each component is tested in both directions, so that
// just a tie moves on to the next one.
bool ZelColor_isLessThan(ZelColor a, ZelColor b) {
  if (a.r < b.r) return true;
  if (b.r < a.r) return false;
  if (a.g < b.g) return true;
  if (b.g < a.g) return false;
  if (a.b < b.b) return true;
  if (b.b < a.b) return false;
  return a.a < b.a;
}

ZelColor ZelColor_premultiply(ZelColor c) { return ZelColor{c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

ZelColor ZelColor_unpremultiply(ZelColor c) {
  // Color cannot be recovered at alpha 0, so the result is transparent black and no division by
  // zero occurs.
  if (c.a == 0 || isnan(c.a)) return ZelColor{0, 0, 0, 0};
  return ZelColor{c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

// Weights each color by its alpha, so transparent items do not tint the result: opaque red with
// fully transparent green averages to pure red at alpha 0.5.
ZelColor ZelColor_average(ZelList_ZelColor colors) {
  unsigned long count = ZelListGetCount_ZelColor(colors);
  const ZelColor *items = ZelListGetData_ZelColor(colors);
  double r = 0, g = 0, b = 0, a = 0;
  for (unsigned long i = 0; i < count; ++i) {
    r += static_cast<double>(items[i].r) * items[i].a;
    g += static_cast<double>(items[i].g) * items[i].a;
    b += static_cast<double>(items[i].b) * items[i].a;
    a += items[i].a;
  }
  // Catches an empty list, a nearly transparent one and a NaN sum before the divisions by a and
  // count.
  if (!(a >= 1e-5)) return ZelColor{0, 0, 0, 0};
  return ZelColor{static_cast<float>(r / a), static_cast<float>(g / a), static_cast<float>(b / a),
                  static_cast<float>(a / static_cast<double>(count))};
}

bool ZelColor_areAllOpaque(ZelList_ZelColor colors) {
  unsigned long count = ZelListGetCount_ZelColor(colors);
  // An empty list counts as not opaque, although the loop alone would return true.
  if (count == 0) return false;
  const ZelColor *items = ZelListGetData_ZelColor(colors);
  for (unsigned long i = 0; i < count; ++i)
    if (!(items[i].a >= 1)) return false;
  return true;
}

ZelList_ZelColor ZelColor_premultiplyList(ZelList_ZelColor colors) {
  // The products are written into the copied list, which is then returned to the caller.
  ZelList_ZelColor copy = ZelListCopy_ZelColor(colors);
  unsigned long count = ZelListGetCount_ZelColor(copy);
  ZelColor *items = ZelListGetData_ZelColor(copy);
  for (unsigned long i = 0; i < count; ++i) items[i] = ZelColor_premultiply(items[i]);
  return copy;
}

}  // extern "C"
