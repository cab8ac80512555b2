#pragma once
// Maths in the assistant's answers: "$…$", "$$…$$", "\(…\)" and "\[…\]" outside code are
// drawn by mimetex on a worker. Until a formula is drawn, and for good when it cannot be
// (mimetex missing, a formula it rejects), the bubble shows the formula's source.
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace terrakit {

// One formula in Markdown text: where its source stands and the formula inside.
struct ChatFormulaSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  QString formula;
};

// The formulas of `markdown`, in order; none inside code blocks or code spans.
QList<ChatFormulaSpan> findChatFormulas(const QString& markdown);

// Draws `formula` with the mimetex program (found on the PATH), the formula handed as one
// argument and no shell involved; a null image when it is missing, fails, times out or the
// formula asks mimetex to read files or the environment. Blocks: call it on a worker.
QImage drawFormulaWithMimetex(const QString& formula);

// The images of the formulas drawn so far, one per formula text. Drawing runs on the cache's
// own workers; `drawn` comes on the cache's thread once the image (or the failure) is known.
class ChatFormulaCache : public QObject {
  Q_OBJECT
public:
  static constexpr qsizetype kMaxFormulaLength = 2000;
  // Draws one formula; a null image when it cannot. Called on a worker.
  using Drawer = std::function<QImage(const QString& formula)>;

  // The process-wide cache drawing with mimetex.
  static ChatFormulaCache& instance();

  explicit ChatFormulaCache(Drawer drawer, QObject* parent = nullptr);
  ~ChatFormulaCache() override;

  // The image of `formula` when drawn; null while it is drawn (the first ask starts it) and
  // when it could not be drawn (also for good when it holds other than ASCII characters).
  QImage image(const QString& formula);
  // True once drawing `formula` has ended, with or without an image.
  bool known(const QString& formula) const { return _images.contains(formula); }

signals:
  void drawn(const QString& formula);

private:
  Drawer _drawer;
  QHash<QString, QImage> _images;
  QSet<QString> _drawing;
  QThreadPool _workers;
};

}  // namespace terrakit
