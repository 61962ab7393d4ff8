// Pixel-store parameters for one transfer between client memory and a texture, put back as they were
// when the object goes out of scope. Use inside a GL block.
//
// Only what the transfers of the graphics library and the images vary is set: the row alignment and
// the row length. With clientMemory set, the rest of that direction's state is made plain too (no
// skipped rows or pixels, no byte swapping, least significant bit last, and no pixel buffer bound, so
// that the pointer given to the transfer is client memory) and put back afterwards.
#pragma once

#include "ZelGlContext.h"

class ZelGlPixelStore {
 public:
  enum Direction { Pack, Unpack };  // Pack: texture to memory (glGetTexImage); Unpack: memory to texture

  // Rows start on multiples of `alignment` bytes and are `rowLength` pixels long (0: the transfer's width).
  ZelGlPixelStore(Direction direction, GLint alignment, GLint rowLength = 0, bool clientMemory = false)
      : names_(direction == Pack ? packNames : unpackNames), count_(clientMemory ? kCount : 2) {
    for (int i = 0; i < count_; ++i) glGetIntegerv(names_[i].query, &saved_[i]);
    const GLint wanted[kCount] = {alignment, rowLength, 0, 0, GL_FALSE, GL_FALSE, 0};
    for (int i = 0; i < count_; ++i) {
      changed_[i] = saved_[i] != wanted[i];
      if (changed_[i]) set(i, wanted[i]);
    }
  }
  ~ZelGlPixelStore() {
    for (int i = 0; i < count_; ++i)
      if (changed_[i]) set(i, saved_[i]);
  }
  ZelGlPixelStore(const ZelGlPixelStore &) = delete;
  ZelGlPixelStore &operator=(const ZelGlPixelStore &) = delete;

 private:
  static constexpr int kCount = 7;
  struct Parameter {
    GLenum name;   // the glPixelStorei name, or the buffer target for the last entry
    GLenum query;  // the glGetIntegerv name
  };
  static constexpr Parameter packNames[kCount] = {{GL_PACK_ALIGNMENT, GL_PACK_ALIGNMENT},
                                                  {GL_PACK_ROW_LENGTH, GL_PACK_ROW_LENGTH},
                                                  {GL_PACK_SKIP_ROWS, GL_PACK_SKIP_ROWS},
                                                  {GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_PIXELS},
                                                  {GL_PACK_SWAP_BYTES, GL_PACK_SWAP_BYTES},
                                                  {GL_PACK_LSB_FIRST, GL_PACK_LSB_FIRST},
                                                  {GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING}};
  static constexpr Parameter unpackNames[kCount] = {{GL_UNPACK_ALIGNMENT, GL_UNPACK_ALIGNMENT},
                                                    {GL_UNPACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH},
                                                    {GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS},
                                                    {GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS},
                                                    {GL_UNPACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES},
                                                    {GL_UNPACK_LSB_FIRST, GL_UNPACK_LSB_FIRST},
                                                    {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING}};

  void set(int i, GLint value) {
    if (i == kCount - 1)
      glBindBuffer(names_[i].name, static_cast<GLuint>(value));
    else
      glPixelStorei(names_[i].name, value);
  }

  const Parameter *names_;
  int count_;
  GLint saved_[kCount] = {};
  bool changed_[kCount] = {};
};
