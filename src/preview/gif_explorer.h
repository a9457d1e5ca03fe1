#pragma once

#include <QByteArray>
#include <QScrollArea>
#include <QString>
#include <memory>

class QBuffer;
class QLabel;
class QMovie;

namespace vimora {

// Shows the animated GIF from a file the way a web browser shows an image on its own:
// on a white page with 8-pixel margins, scroll bars when the page is larger than the
// view. The bytes on display are kept in memory, so the picture keeps playing and can
// still be copied after the file is replaced or deleted.
class CGifexplorer : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kPageMargin = 8;

  explicit CGifexplorer(QWidget* parent = nullptr);
  ~CGifexplorer() override;

  // path is a plain file-system path (not a URL). A file that is missing, unreadable or
  // not a picture leaves an empty page.
  void Navigate(const QString& path);

  // True while a picture is on display.
  bool HasImage() const { return !m_bytes.isEmpty(); }
  // The file bytes of the picture on display; empty for an empty page.
  const QByteArray& DisplayedBytes() const { return m_bytes; }
  // The path last navigated to (whether or not it could be shown).
  const QString& Location() const { return m_location; }
  // The picture's size in pixels; empty for an empty page.
  QSize ImageSize() const;
  // The animation, or null for an empty page.
  QMovie* Movie() const { return m_movie.get(); }

 private:
  void Clear();

  QString m_location;
  QByteArray m_bytes;
  // Declared after m_bytes and before m_movie: the movie reads the buffer, the buffer
  // reads the bytes, so they must go in the opposite order.
  std::unique_ptr<QBuffer> m_buffer;
  std::unique_ptr<QMovie> m_movie;
  QLabel* m_page = nullptr;  // owned by the scroll area
};

}  // namespace vimora
