#pragma once
// GIF files for tests: written with giflib, read back with giflib, independently of the
// program's own encoder and of Qt's reader. Link GIF::GIF to use them.
#include <gif_lib.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstddef>
#include <random>
#include <vector>

#include "support/gif_decode.h"

namespace vimora::test {

// Writes a small looping animation with giflib: frames of w x h, four colours, each
// frame different from the one before.
inline bool WriteGif(const QString& path, int w, int h, int frames, int seed = 0) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &err);
  if (!gif) return false;
  EGifSetGifVersion(gif, true);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  bool ok = map && EGifPutScreenDesc(gif, w, h, 2, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  const GifByteType loop[3] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
       EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  std::vector<GifPixelType> row(w);
  for (int f = 0; ok && f < frames; ++f) {
    const GifByteType control[4] = {0, 10, 0, 0};  // 100 ms per frame
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      for (int x = 0; x < w; ++x) row[x] = GifPixelType((x / 4 + y / 4 + f + seed) % 4);
      ok = EGifPutLine(gif, row.data(), w) == GIF_OK;
    }
  }
  return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

// A GIF of random 256-colour pixels, which LZW cannot shrink.
inline bool WriteNoiseGif(const QString& path, int w, int h, int frames) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &err);
  if (!gif) return false;
  EGifSetGifVersion(gif, true);
  std::vector<GifColorType> colors(256);
  for (int i = 0; i < 256; ++i)
    colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i / 2)};
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  std::mt19937 random(1234);
  std::vector<GifPixelType> row(w);
  for (int f = 0; ok && f < frames; ++f) {
    const GifByteType control[4] = {0, 10, 0, 0};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      for (GifPixelType& p : row) p = GifPixelType(random() & 0xFF);
      ok = EGifPutLine(gif, row.data(), w) == GIF_OK;
    }
  }
  return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

// The decoder of gif_decode.h for Qt's types: a GIF file by its name, and GIF bytes.
inline DecodedGif DecodeGif(const QString& path) {
  return DecodeGif(QFile::encodeName(path).toStdString());
}
inline DecodedGif DecodeGifBytes(const QByteArray& bytes) {
  return DecodeGifBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace vimora::test
