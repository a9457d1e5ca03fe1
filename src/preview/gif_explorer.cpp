/*
 * Reads a picture file wholly into memory and plays it on a label inside a scroll area. Navigate
 * empties the page first and hands bytes, buffer and movie to the members only once the first
 * frame has decoded, so a failure on the way leaves an empty page.
 */
#include "preview/gif_explorer.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPalette>

namespace vimora {

CGifexplorer::CGifexplorer(QWidget* parent) : QScrollArea(parent) {
  QPalette page = palette();
  page.setColor(QPalette::Window, Qt::white);
  page.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(page);
  viewport()->setAutoFillBackground(true);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto page_label = std::make_unique<QLabel>();
  page_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  page_label->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
  page_label->setAutoFillBackground(false);
  m_page = page_label.get();
  setWidget(page_label.release());
  Clear();
}

CGifexplorer::~CGifexplorer() {
  // The label must let go of the movie before the movie goes.
  if (m_page) m_page->setMovie(nullptr);
}

void CGifexplorer::Clear() {
  // Taken apart from the reading end: the label uses the movie, the movie the buffer.
  m_page->setMovie(nullptr);
  m_page->clear();
  m_movie.reset();
  m_buffer.reset();
  m_bytes.clear();
  m_page->resize(2 * kPageMargin, 2 * kPageMargin);
}

void CGifexplorer::Navigate(const QString& path) {
  m_location = path;
  Clear();

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError || bytes.isEmpty()) return;

  // Declared before the movie, so that an early return destroys the movie while its buffer still
  // exists.
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(bytes);
  if (!buffer->open(QIODevice::ReadOnly)) return;
  auto movie = std::make_unique<QMovie>(buffer.get(), QByteArray());
  // Frames are decoded again on every loop rather than cached: a long recording would
  // otherwise hold every frame in memory as a full-colour image.
  movie->setCacheMode(QMovie::CacheNone);
  // Decoding frame 0 here gives currentImage a size before the page is measured.
  if (!movie->isValid() || !movie->jumpToFrame(0)) return;

  const QSize size = movie->currentImage().size();
  if (size.isEmpty()) return;

  m_bytes = std::move(bytes);
  m_buffer = std::move(buffer);
  m_movie = std::move(movie);
  m_page->setMovie(m_movie.get());
  // The scroll area does not resize the label (setWidgetResizable is false), so it is done here: a
  // 320x200 picture needs 336x216 with 8 pixels on each side.
  m_page->resize(size.width() + 2 * kPageMargin, size.height() + 2 * kPageMargin);
  m_movie->start();
}

QSize CGifexplorer::ImageSize() const {
  if (!m_movie) return QSize();
  return m_movie->currentImage().size();
}

}  // namespace vimora
