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
#include <utility>

namespace terrakit {

// One formula in Markdown text: where its source stands and the formula inside.
struct ChatFormulaSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  QString formula;
};

// The formulas of `markdown`, in order; none inside code blocks or code spans.
QList<ChatFormulaSpan> findChatFormulas(const QString& markdown);

// mimetex draws in eight font sizes (its "-s" option). A formula is drawn in the size that
// goes with the text beside it and shown pixel for pixel: an image scaled down loses its
// one-pixel strokes (a "+" reads as "-", a "=" as "-").
inline constexpr int kMimetexSizeCount = 8;
inline constexpr int kMimetexDefaultSize = 4;
// The text pixel size that mimetex size `size` (0..7) goes with; size 4 with 14 px text.
double mimetexTextPixels(int size);
// The mimetex size nearest to text of `pixels` device pixels; the smallest size for smaller
// text (strokes drawn smaller would fade), the largest for larger text.
int mimetexSizeForPixels(double pixels);

// Draws `formula` with the mimetex program (found on the PATH) in display style at mimetex size
// `size`, the formula handed as one argument and no shell involved; a null image when it is
// missing, fails, times out or the formula asks mimetex to read files or the environment.
// Blocks: call it on a worker.
QImage drawFormulaWithMimetex(const QString& formula, int size = kMimetexDefaultSize);

// The images of the formulas drawn so far, one per formula text and size. Drawing runs on the
// cache's own workers; `drawn` comes on the cache's thread once the image (or the failure) is
// known.
class ChatFormulaCache : public QObject {
  Q_OBJECT
public:
  static constexpr qsizetype kMaxFormulaLength = 2000;
  // Draws one formula at a mimetex size; a null image when it cannot. Called on a worker.
  using Drawer = std::function<QImage(const QString& formula, int size)>;

  // The process-wide cache drawing with mimetex.
  static ChatFormulaCache& instance();

  explicit ChatFormulaCache(Drawer drawer, QObject* parent = nullptr);
  ~ChatFormulaCache() override;

  // The image of `formula` at mimetex size `size` when drawn; null while it is drawn (the
  // first ask starts it) and when it could not be drawn (also for good when it holds other
  // than ASCII characters).
  QImage image(const QString& formula, int size = kMimetexDefaultSize);
  // True once drawing `formula` at `size` has ended, with or without an image.
  bool known(const QString& formula, int size = kMimetexDefaultSize) const {
    return _images.contains({formula, size});
  }

signals:
  void drawn(const QString& formula);

private:
  Drawer _drawer;
  using Key = std::pair<QString, int>;
  QHash<Key, QImage> _images;
  QSet<Key> _drawing;
  QThreadPool _workers;
};

}  // namespace terrakit
