/*
 * Builds the message box texts for recordings and GIFs that fail. An EngineReport goes through
 * Sentence, which picks wording by the report's code and fills in its paths, sizes and frame
 * count; the public functions then put an opening in front that says what failed, or leave it out.
 * The Chinese source texts double as lookup keys in the "texts" translation context, and the
 * lookup happens on each call, so nothing here is stored in a translated form.
 */
#include "ui/toolbar_texts.h"

#include <QCoreApplication>
#include <QFile>

#include "engine/frame_store.h"

namespace vimora::texts {
namespace {

// QT_TRANSLATE_NOOP only marks these openings for the translation tools; the arrays keep the
// Chinese source, so they must pass through U before they are shown. Each ends in a colon because
// a Sentence follows.
const char kCannotRecord[] = QT_TRANSLATE_NOOP("texts", "无法录制：");
const char kRecordingEnded[] = QT_TRANSLATE_NOOP("texts", "录制已自动停止，已录下的画面仍然保留：");
const char kNothingKept[] = QT_TRANSLATE_NOOP("texts", "录制已自动停止，没有录下任何画面：");
const char kWriteFailed[] = QT_TRANSLATE_NOOP("texts", "无法写入GIF文件：");

// Translated where it is said, so that a translator installed after start is heard.
QString U(const char* text) {
  // The context must be the one given to QT_TRANSLATE_NOOP above: with another, no translation is
  // found and the Chinese source comes back.
  return QCoreApplication::translate("texts", text);
}

QString Path(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// The system's own words (strerror), in the user's locale.
QString System(const std::string& text) {
  return QString::fromLocal8Bit(text.c_str());
}

// For amounts of memory; amounts of disk space go through DiskBytes.
QString MegaBytes(uint64_t bytes) {
  return QString::fromStdString(ReportMegaBytes(bytes));
}

QString DiskBytes(uint64_t bytes) {
  return QString::fromStdString(ReportDiskBytes(bytes));
}

// Gives a phrase, not a sentence: it fills %1 in the texts of kOutOfMemory and kUnexpected. A
// report without a step reads as command handling.
QString Doing(ReportStep step) {
  switch (step) {
    case ReportStep::kGrabbing:
      return QCoreApplication::translate("texts", "抓取画面");
    case ReportStep::kMakingGif:
      return QCoreApplication::translate("texts", "生成GIF");
    case ReportStep::kHandlingCommand:
    case ReportStep::kNone:
      break;
  }
  return QCoreApplication::translate("texts", "处理命令");
}

// Returns a whole sentence or nothing, so callers can append it without a test: 12 gives "之前录下的 12
// 帧都保留着。", 0 adds nothing.
QString Kept(size_t kept) {
  // Said once, by the message's opening words.
  if (kept == 0) return {};
  return QCoreApplication::translate("texts", "之前录下的 %1 帧都保留着。").arg(kept);
}

// The sentence of a report without a prefix; empty for a code that is not about this.
QString Sentence(const EngineReport& r) {
  // There is no default, and each case returns; a code without a case drops out to the empty
  // string at the end.
  switch (r.code) {
    case ReportCode::kNone:
      return {};
    case ReportCode::kNoWorkFolder:
      return QCoreApplication::translate("texts", "无法创建临时文件夹（%1）。").arg(System(r.text));
    case ReportCode::kStoreNotMade:
      return QCoreApplication::translate("texts", "无法在临时文件夹 %1 中保存录下的画面。")
          .arg(Path(r.path));
    case ReportCode::kNoSource:
      return QCoreApplication::translate("texts", "无法打开屏幕，找不到可以录制的屏幕。");
    case ReportCode::kShareCancelled:
      return QCoreApplication::translate("texts", "已取消屏幕共享，没有录下任何画面。");
    case ReportCode::kShareNotAnswered:
      return QCoreApplication::translate("texts",
                                         "没有人回应桌面的屏幕共享对话框，没有录下任何画面。");
    case ReportCode::kNoScreenCast:
      return QCoreApplication::translate(
          "texts",
          "这个桌面没有提供屏幕共享门户，无法录制屏幕。请安装 xdg-desktop-portal "
          "和桌面对应的后端：GNOME 用 xdg-desktop-portal-gnome，KDE Plasma 用 "
          "xdg-desktop-portal-kde，sway 等 wlroots 桌面用 xdg-desktop-portal-wlr。");
    case ReportCode::kSourceLost:
      return QCoreApplication::translate(
          "texts",
          "屏幕共享已经结束（可能是在桌面上停止了共享，或者桌面会话已结束），"
          "或者与屏幕的连接已经断开。");
    case ReportCode::kSourceNotBegun:
      return QCoreApplication::translate("texts", "屏幕无法开始录制。");
    case ReportCode::kGrabFailed:
      return QCoreApplication::translate("texts", "无法抓取屏幕画面。");
    // Here sizes holds the free space, the disk's total and the limit that applies to this disk,
    // in that order. The sentence is joined from pieces, so its full stop comes last, before the
    // one about kept frames.
    case ReportCode::kDiskLow: {
      QString text =
          QCoreApplication::translate("texts", "临时文件夹 %1 所在的磁盘快满了").arg(Path(r.path));
      // A total of 0 means the disk's figures are not known: both they and the limit worked out
      // from them are left out, and only the general rule is told.
      if (r.sizes[1] > 0)
        text += QCoreApplication::translate("texts", "：剩余 %1，共 %2")
                    .arg(DiskBytes(r.sizes[0]), DiskBytes(r.sizes[1]));
      // In "%2%" the first part is the place marker and the last sign is literal: a value of 5
      // reads "5%".
      text += QCoreApplication::translate(
                  "texts", "。录制会在磁盘剩余空间少于 %1 和磁盘大小的 %2% 中较大者之前停止")
                  .arg(DiskBytes(kKeepFreeBytes))
                  .arg(kKeepFreePercent);
      if (r.sizes[1] > 0)
        text += QCoreApplication::translate("texts", "（这里是 %1）").arg(DiskBytes(r.sizes[2]));
      return text + QCoreApplication::translate("texts", "。") + Kept(r.framesKept);
    }
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a folder name containing "%2" would be taken for the second marker.
    case ReportCode::kStoreWriteFailed:
      return QCoreApplication::translate("texts", "无法把录下的画面写入临时文件夹 %1（%2）。")
                 .arg(Path(r.path), System(r.text)) +
             Kept(r.framesKept);
    case ReportCode::kStoreFailed:
      return QCoreApplication::translate("texts", "无法保存录下的画面。") + Kept(r.framesKept);
    case ReportCode::kOutOfMemory:
      return QCoreApplication::translate("texts", "%1时内存不足。").arg(Doing(r.step));
    case ReportCode::kUnexpected:
      return QCoreApplication::translate("texts", "%1时出错。").arg(Doing(r.step));
    // Sizes are width, height and the longest side allowed, so 70000, 400 and 65535 fill the
    // markers in that order.
    case ReportCode::kGifTooLarge:
      return QCoreApplication::translate("texts",
                                         "按这个比例，GIF 将是 %1 × %2 像素，而 GIF 的边长最多 %3 "
                                         "像素。请选择小一些的比例。")
          .arg(r.sizes[0])
          .arg(r.sizes[1])
          .arg(r.sizes[2]);
    case ReportCode::kGifFrameTooLarge:
      return QCoreApplication::translate(
                 "texts",
                 "按这个比例，GIF 的一帧（%1 × %2 像素）太大，无法处理。请选择小一些的比例。")
          .arg(r.sizes[0])
          .arg(r.sizes[1]);
    // Memory needed comes first in sizes, memory available second.
    case ReportCode::kGifNeedsMemory:
      return QCoreApplication::translate(
                 "texts",
                 "按这个比例生成 GIF 需要 %1 内存，而可用的只有 %2；比例小一些，需要的内存就少。")
          .arg(MegaBytes(r.sizes[0]), MegaBytes(r.sizes[1]));
    case ReportCode::kGifNotWritten:
      return QCoreApplication::translate("texts",
                                         "GIF 文件没有写成，录下的画面仍然保留，可以再试一次。");
    case ReportCode::kGifStopped:
      return QCoreApplication::translate("texts",
                                         "GIF 的生成已中止，录下的画面仍然保留，可以再试一次。");
    case ReportCode::kAllBlack:
      return QCoreApplication::translate(
          "texts",
          "录下的每一帧都是全黑的。可能是视频受到保护、不允许截屏，"
          "或者本程序看不到这个桌面会话的屏幕（例如没有屏幕共享门户的 Wayland 会话）。");
  }
  return {};
}

}  // namespace

// Meant for the header's marked constants; a text unknown to the translation is returned
// unchanged.
QString Text(const char* source) {
  return U(source);
}

QString StoppedMessage(const EngineReport& report, bool framesHeld) {
  switch (report.code) {
    // The desktop's screen-sharing cases stand alone: the user's own choice, or what to
    // install.
    case ReportCode::kShareCancelled:
    case ReportCode::kShareNotAnswered:
    case ReportCode::kNoScreenCast:
      return Sentence(report);
    default:
      break;
  }
  // Frames may have been announced that the store then could not keep.
  if (report.KeptNoFrame()) return U(kNothingKept) + Sentence(report);
  // Reached when the report does not say that no frame was kept, as that test goes before
  // framesHeld. With kGrabFailed and framesHeld false the result is "无法录制：无法抓取屏幕画面。".
  return U(framesHeld ? kRecordingEnded : kCannotRecord) + Sentence(report);
}

QString GifFailedMessage(const EngineReport& report) {
  return U(kWriteFailed) + Sentence(report);
}

// Only the code is set in the report, so this suits codes whose sentence uses no path, size or
// count, such as kAllBlack.
QString GifWarningMessage(ReportCode warning) {
  EngineReport report;
  report.code = warning;
  return Sentence(report);
}

QString StartStopKeyMessage(const QString& key, bool taken) {
  const QString why =
      taken ? QCoreApplication::translate("texts", "开始/停止录制的快捷键 %1 已被其他程序占用。")
            : QCoreApplication::translate("texts", "这个键盘上没有开始/停止录制的快捷键 %1。");
  // The key goes into the first sentence before the advice is joined on; the advice is the same
  // for both reasons.
  return why.arg(key) +
         QCoreApplication::translate(
             "texts",
             "请用“开始”和“停止”按钮录制，或者在 pelasi.ini 的 [Keys] 节中用 StartStop "
             "换一个快捷键（留空则不用快捷键）。");
}

}  // namespace vimora::texts
