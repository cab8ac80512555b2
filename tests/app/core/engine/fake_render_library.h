#pragma once
// The controls of one loaded stand-in of the render library (see tests/support/mivor_fake.c):
// its call log, parsed into lines and key=value arguments, and its answers.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <memory>

#include "core/engine/render_library.h"

namespace terrakit::test {

class FakeRenderLibrary {
public:
  explicit FakeRenderLibrary(const char* variant)
      : dir(QStringLiteral(MIVOR_FAKE_DIR "/%1").arg(QLatin1String(variant))),
        library(RenderLibrary::openPath(dir + QStringLiteral("/libmivo_render.so"))) {
    reset();
  }

  QStringList calls() const {
    auto log = reinterpret_cast<const char* (*)()>(dlsym(library->handle(), "fake_log"));
    return QString::fromUtf8(log()).split('\n', Qt::SkipEmptyParts);
  }
  QStringList callsOf(const QString& name) const {
    QStringList out;
    for (const QString& line : calls())
      if (line == name || line.startsWith(name + ' ')) out.append(line);
    return out;
  }
  int count(const QString& name) const { return int(callsOf(name).size()); }
  // The arguments of the last call of `name`; empty when there was none.
  QMap<QString, QString> last(const QString& name) const {
    QMap<QString, QString> args;
    const QStringList lines = callsOf(name);
    if (lines.isEmpty()) return args;
    for (const QString& word : lines.last().split(' ', Qt::SkipEmptyParts)) {
      const qsizetype eq = word.indexOf('=');
      if (eq > 0) args.insert(word.left(eq), word.mid(eq + 1));
    }
    return args;
  }
  void reset() const { reinterpret_cast<void (*)()>(dlsym(library->handle(), "fake_reset"))(); }
  void set(const char* key, int value) const {
    reinterpret_cast<void (*)(const char*, int)>(dlsym(library->handle(), "fake_set"))(key, value);
  }

  QString dir;
  std::shared_ptr<RenderLibrary> library;
};

}  // namespace terrakit::test
