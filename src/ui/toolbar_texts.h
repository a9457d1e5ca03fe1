#pragma once

// Every text the toolbar shows in a message box, and the sentences it makes of the
// engine's reports.

#include <QCoreApplication>
#include <QString>

#include "engine/engine_report.h"

namespace vimora::texts {

// The constants below are the source texts; Text() gives one in the language in use.
QString Text(const char* source);

// The refusal to close while a GIF is being built (string 144).
inline constexpr char kBusy[] = QT_TRANSLATE_NOOP("texts", "正在生成GIF文件中，请稍后退出...");
inline constexpr char kCreateFailed[] = QT_TRANSLATE_NOOP("texts", "无法创建GIF文件：");
inline constexpr char kNoEngine[] = QT_TRANSLATE_NOOP("texts", "录制引擎没有运行，无法开始录制。");
inline constexpr char kNoWorkDir[] =
    QT_TRANSLATE_NOOP("texts", "无法创建临时文件夹，将不能生成GIF文件：");

// Why a recording could not begin (framesHeld false) or ended by itself with the frames
// taken until then kept (framesHeld true): one whole sentence, or a few.
QString StoppedMessage(const EngineReport& report, bool framesHeld);

// Why make GIF wrote no GIF.
QString GifFailedMessage(const EngineReport& report);

// What the user should know about a GIF that was written.
QString GifWarningMessage(ReportCode warning);

// The start/stop key could not be had: another program holds it (taken) or this keyboard
// has no such key. key: its text as the settings file has it.
QString StartStopKeyMessage(const QString& key, bool taken);

}  // namespace vimora::texts
