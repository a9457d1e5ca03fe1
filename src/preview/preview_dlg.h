#pragma once

#include <QDialog>
#include <QString>

namespace vimora {

class CGifexplorer;
class CImageButton;
class PreviewOwner;

// File size in kilobytes (bytes / 1024.0), 0 when the file cannot be opened.
float GetFileSizeKB(const QString& path);

// Shows a finished GIF animated, its size in pixels and kilobytes, with copy-for-chat
// and save-as buttons. Created hidden; closing only hides it.
class CPreviewDlg : public QDialog {
  Q_OBJECT
 public:
  // owner: reads the GIF path and frame geometry; parent: the toolbar window (may be null).
  CPreviewDlg(PreviewOwner* owner, QWidget* parent = nullptr);
  ~CPreviewDlg() override;

  CGifexplorer& Browser();
  void ShowResult(int width, int height, float sizeKB);

  // The rest (controls, LayoutControls, OnCopyForChat, OnSaveAs) is the window's own.
};

}  // namespace vimora
