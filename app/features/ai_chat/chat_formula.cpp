#include "features/ai_chat/chat_formula.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace terrakit {

namespace {

constexpr int kStartMs = 5000;
constexpr int kDrawMs = 10000;

// The height of "M" that mimetex draws at each size, in pixels: how its sizes grow.
constexpr int kCapHeights[kMimetexSizeCount] = {8, 9, 11, 12, 15, 17, 20, 24};

// Where code stands: fenced blocks ("```" or "~~~" lines) and inline code spans.
QList<std::pair<qsizetype, qsizetype>> codeRanges(const QString& text) {
  QList<std::pair<qsizetype, qsizetype>> ranges;
  static const QRegularExpression fence(QStringLiteral(R"(^ {0,3}(```|~~~))"));
  static const QRegularExpression span(QStringLiteral(R"((`+)[^`]*?[^`]?\1)"));
  qsizetype pos = 0;
  qsizetype fenceStart = -1;  // where an open fence began
  QString fenceMark;
  while (pos <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    if (end < 0) end = text.size();
    const QString line = text.mid(pos, end - pos);
    const auto m = fence.match(line);
    if (fenceStart >= 0) {
      if (m.hasMatch() && m.captured(1) == fenceMark) {
        ranges.append({fenceStart, end});
        fenceStart = -1;
      }
    } else if (m.hasMatch()) {
      fenceStart = pos;
      fenceMark = m.captured(1);
    } else {
      auto it = span.globalMatch(line);
      while (it.hasNext()) {
        const auto s = it.next();
        ranges.append({pos + s.capturedStart(), pos + s.capturedEnd()});
      }
    }
    pos = end + 1;
  }
  if (fenceStart >= 0) ranges.append({fenceStart, text.size()});
  return ranges;
}

// Commands that make mimetex read files, write counters or show the environment.
bool touchesTheSystem(const QString& formula) {
  static const QRegularExpression commands(
      QStringLiteral(R"(\\\s*(input|counter|environment|today|calendar)(?![A-Za-z]))"),
      QRegularExpression::CaseInsensitiveOption);
  return commands.match(formula).hasMatch();
}

}  // namespace

QList<ChatFormulaSpan> findChatFormulas(const QString& markdown) {
  QList<ChatFormulaSpan> out;
  if (!markdown.contains(QLatin1Char('$')) && !markdown.contains(QLatin1Char('\\'))) return out;
  // Display forms first; a single "$" needs no blank inside its ends and no digit after it,
  // so that prices ("$5 and $6") stay text.
  static const QRegularExpression formula(QStringLiteral(
      R"(\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|(?<![\\$])\$(?![\s$])([^$\n]+?)(?<![\s\\])\$(?!\d))"));
  const auto code = codeRanges(markdown);
  auto it = formula.globalMatch(markdown);
  while (it.hasNext()) {
    const auto m = it.next();
    const qsizetype start = m.capturedStart();
    const qsizetype end = m.capturedEnd();
    bool inCode = false;
    for (const auto& [a, b] : code) {
      if (start < b && end > a) {
        inCode = true;
        break;
      }
    }
    if (inCode) continue;
    QString inner;
    for (int g = 1; g <= 4 && inner.isEmpty(); ++g) inner = m.captured(g);
    inner = inner.trimmed();
    if (inner.isEmpty()) continue;
    out.append({start, end - start, inner});
  }
  return out;
}

double mimetexTextPixels(int size) {
  const int s = std::clamp(size, 0, kMimetexSizeCount - 1);
  return 14.0 * kCapHeights[s] / kCapHeights[kMimetexDefaultSize];
}

int mimetexSizeForPixels(double pixels) {
  int best = 0;
  for (int s = 1; s < kMimetexSizeCount; ++s) {
    if (std::abs(std::log(pixels / mimetexTextPixels(s))) <
        std::abs(std::log(pixels / mimetexTextPixels(best))))
      best = s;
  }
  return best;
}

QImage drawFormulaWithMimetex(const QString& formula, int size) {
  if (touchesTheSystem(formula)) return {};
  const QString program = QStandardPaths::findExecutable(QStringLiteral("mimetex"));
  if (program.isEmpty()) return {};
  // Display style at every size: mimetex would set sums and fractions in text style below
  // size 4, and a formula would change its shape with the text size. The leading command also
  // keeps a formula starting with "-" from reading as an option.
  const QString argument = QStringLiteral("\\displaystyle ") + formula.simplified();
  QTemporaryDir scratch;
  QProcess process;
  if (scratch.isValid()) process.setWorkingDirectory(scratch.path());
  process.setProcessChannelMode(QProcess::SeparateChannels);
  // mimetex reads its expression from QUERY_STRING when that is set; it gets no environment of
  // ours at all.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  process.setProcessEnvironment(environment);
  process.start(program,
                {QStringLiteral("-s"), QString::number(std::clamp(size, 0, kMimetexSizeCount - 1)),
                 QStringLiteral("-d"), argument},
                QIODevice::ReadOnly);
  if (!process.waitForStarted(kStartMs)) return {};
  if (!process.waitForFinished(kDrawMs)) {
    process.kill();
    process.waitForFinished(kStartMs);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  QImage image;
  if (!image.loadFromData(process.readAllStandardOutput(), "GIF")) return {};
  return image;
}

ChatFormulaCache& ChatFormulaCache::instance() {
  static ChatFormulaCache cache(&drawFormulaWithMimetex);
  return cache;
}

ChatFormulaCache::ChatFormulaCache(Drawer drawer, QObject* parent)
    : QObject(parent), _drawer(std::move(drawer)) {
  _workers.setMaxThreadCount(2);
}

ChatFormulaCache::~ChatFormulaCache() { _workers.waitForDone(); }

QImage ChatFormulaCache::image(const QString& formula, int size) {
  const Key key{formula, size};
  const auto found = _images.constFind(key);
  if (found != _images.constEnd()) return *found;
  if (_drawing.contains(key)) return {};
  // mimetex draws ASCII only: other letters (Chinese in a subscript) would come out as boxes,
  // so such a formula shows as its source.
  const bool ascii =
      std::all_of(formula.cbegin(), formula.cend(), [](QChar c) { return c.unicode() < 0x80; });
  if (formula.size() > kMaxFormulaLength || !_drawer || !ascii) {
    _images.insert(key, QImage());
    return {};
  }
  _drawing.insert(key);
  QtConcurrent::run(&_workers, _drawer, formula, size).then(this, [this, key](QImage image) {
    _drawing.remove(key);
    _images.insert(key, std::move(image));
    emit drawn(key.first);
  });
  return {};
}

}  // namespace terrakit
