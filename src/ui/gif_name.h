#pragma once

#include <QString>

#include <ctime>

namespace vimora {

// The GIF working file's name: "hour-minute-second month-day-year r.gif", no leading
// zeros.
QString GifFileName(const std::tm& local, int r);

// The random part r of a GIF working file's name, 0 to 32767, drawn from the C
// library's generator (which the caller seeds).
int GifNameNumber();

}  // namespace vimora
