/*
 * Puts Qt's dialogs, clipboard, processes, paths, screens and the main window behind the platform
 * service interfaces and registers them for one window. Calls go straight through to that window
 * or to a Qt class. Signals come back the other way: drag events through an event filter, and
 * window changes through connections to the window's own signals. The temporary folder is the one
 * piece of state kept between calls; a started program reports later through a future.
 * Registration hands out plain pointers, so the services have to live as long as they are in use.
 */
#include "platform/qt_platform_services.h"

#include "platform/main_window.h"

#include "core/async/when_finished.h"
#include "core/error.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QUrl>
#include <QWindow>
#include <memory>

namespace terrakit {

namespace {

// Builds the filter text that Qt file dialogs parse: label "Shape" with extensions shp and dbf
// gives "Shape (*.shp *.dbf)", and several filters are joined by ";;". Extensions must come
// without a dot, or the pattern would read "*..shp". An empty list gives an empty string, which
// leaves the dialog unfiltered.
QString dialogFilter(const QList<FileDialogFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& e : f.extensions) globs << QStringLiteral("*.") + e;
    // Both values go into one arg() call, so a "%1" or "%2" inside a label is not replaced in
    // turn.
    parts << QStringLiteral("%1 (%2)").arg(f.label, globs.join(' '));
  }
  return parts.join(QStringLiteral(";;"));
}

class QtDropTarget : public DropTargetService {
public:
  explicit QtDropTarget(MainWindow* window) : DropTargetService(window) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
  }

protected:
  // Sees the window's events before the window does. Returning true ends the handling here; what
  // is not a drag falls through to the base class, so ordinary window events go on as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // A drag without URLs is left unaccepted, and no dragEntered goes out for it.
        if (e->mimeData()->hasUrls()) {
          e->acceptProposedAction();
          emit dragEntered();
          return true;
        }
        break;
      }
      case QEvent::DragMove:
        static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
        return true;
      case QEvent::DragLeave:
        emit dragExited();
        return true;
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        QStringList paths;
        // URLs that are not local files, such as web links, are left out. The list can therefore
        // be empty, and filesDropped is still emitted with it.
        for (const QUrl& url : e->mimeData()->urls())
          if (url.isLocalFile()) paths << url.toLocalFile();
        e->acceptProposedAction();
        // Qt sends no DragLeave after a drop, so the exit is signalled here; otherwise a receiver
        // that reacted to dragEntered would not learn that the drag is over.
        emit dragExited();
        emit filesDropped(paths);
        return true;
      }
      default:
        break;
    }
    return DropTargetService::eventFilter(watched, event);
  }
};

class QtFilePicker : public FilePickerService {
public:
  explicit QtFilePicker(MainWindow* w) : _w(w) {}
  QStringList pickFiles(const QString& title, const QList<FileDialogFilter>& filters,
                        bool allowMultiple) override {
    if (allowMultiple)
      return QFileDialog::getOpenFileNames(_w, title, QString(), dialogFilter(filters));
    const QString one = QFileDialog::getOpenFileName(_w, title, QString(), dialogFilter(filters));
    // A cancelled dialog returns an empty string; it becomes an empty list here instead of a list
    // holding one empty path.
    return one.isEmpty() ? QStringList() : QStringList{one};
  }
  std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                  const QList<FileDialogFilter>& filters) override {
    const QString p = QFileDialog::getSaveFileName(_w, title, suggestedName, dialogFilter(filters));
    if (p.isEmpty()) return std::nullopt;
    return p;
  }
  // Differs from saveFile in one option: the dialog does not ask before an existing file is
  // chosen, so that question is left to the caller.
  std::optional<QString> saveFileAskedByCaller(const QString& title, const QString& suggestedName,
                                               const QList<FileDialogFilter>& filters) override {
    const QString p = QFileDialog::getSaveFileName(_w, title, suggestedName, dialogFilter(filters),
                                                   nullptr, QFileDialog::DontConfirmOverwrite);
    if (p.isEmpty()) return std::nullopt;
    return p;
  }
  std::optional<QString> pickDirectory(const QString& title) override {
    const QString p = QFileDialog::getExistingDirectory(_w, title);
    if (p.isEmpty()) return std::nullopt;
    return p;
  }

private:
  MainWindow* _w;
};

class QtFileSelector : public FileSelectorService {
public:
  explicit QtFileSelector(MainWindow* w) : _w(w) {}
  std::optional<QString> openFile(const QString& title,
                                  const QList<FileDialogFilter>& filters) override {
    const QString p = QFileDialog::getOpenFileName(_w, title, QString(), dialogFilter(filters));
    if (p.isEmpty()) return std::nullopt;
    return p;
  }
  std::optional<QString> saveLocation(const QString& title, const QString& suggestedName,
                                      const QList<FileDialogFilter>& filters) override {
    const QString p = QFileDialog::getSaveFileName(_w, title, suggestedName, dialogFilter(filters));
    if (p.isEmpty()) return std::nullopt;
    return p;
  }

private:
  MainWindow* _w;
};

class QtPasteboard : public PasteboardService {
public:
  bool setImage(const QImage& image) override {
    // Refused before the clipboard is touched, so what it held stays there.
    if (image.isNull()) return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
  }
  bool setText(const QString& text) override {
    QGuiApplication::clipboard()->setText(text);
    return true;
  }
  QString text() override { return QGuiApplication::clipboard()->text(); }
};

// The program is started directly with its argument list (no shell between), its input closed;
// the process object lives until the program has ended.
class QtSystemProcess : public SystemProcessService {
public:
  // Returns at once; the future is settled later by one of the two handlers below, which share the
  // completer. A program that ran to its end completes it whatever its exit code, so callers must
  // look at exitCode themselves. A crash or a failed start fails it with an io error.
  QFuture<SystemProcessResult> run(const QString& program, const QStringList& arguments) override {
    Completer<SystemProcessResult> done;
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    // A program that tries to read input meets its end at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(
        process, &QProcess::finished, process,
        [process, program, done](int exitCode, QProcess::ExitStatus status) {
          // The deletion waits for the event loop because this runs inside the process object's
          // own signal; its output can still be read below.
          process->deleteLater();
          if (status != QProcess::NormalExit) {
            done.fail(std::make_exception_ptr(
                Error(QStringLiteral("%1 异常退出。").arg(program), ErrorKind::io)));
            return;
          }
          SystemProcessResult result;
          result.exitCode = exitCode;
          // Output is decoded in the system's local encoding.
          result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
          result.standardError = QString::fromLocal8Bit(process->readAllStandardError());
          done.complete(std::move(result));
        });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, done](QProcess::ProcessError error) {
                       // A crash also arrives here, but QProcess then emits finished as well, and
                       // that handler reports it. After FailedToStart no finished follows, so the
                       // future has to be settled here.
                       if (error != QProcess::FailedToStart) return;
                       process->deleteLater();
                       done.fail(std::make_exception_ptr(Error(
                           QStringLiteral("无法启动 %1：%2").arg(program, process->errorString()),
                           ErrorKind::io)));
                     });
    // Comes after both connections, because a failed start may be signalled from within this call.
    process->start();
    return done.future();
  }
};

class QtPathProvider : public PathProviderService {
public:
  QString applicationSupportDirectory() override {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!dir.isEmpty()) QDir().mkpath(dir);
    return dir;
  }
  // A private per-run folder (mode 0700, removed at exit), never the shared temp root.
  QString temporaryDirectory() override {
    // Created on first use and then reused, so callers within a run share one folder. If creation
    // failed, the invalid object is kept and later calls keep returning an empty string until
    // removeTemporaryDirectory() resets it.
    if (!_tmp)
      _tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/terrakit-XXXXXX"));
    return _tmp->isValid() ? _tmp->path() : QString();
  }

  // Paths handed out earlier stop being usable. A later temporaryDirectory() call creates a new
  // folder with a new random name.
  void removeTemporaryDirectory() override {
    if (_tmp) _tmp->remove();
    _tmp.reset();
  }

private:
  std::unique_ptr<QTemporaryDir> _tmp;
};

class QtScreenMetrics : public ScreenMetricsService {
public:
  QList<DisplayInfo> displays() override {
    QList<DisplayInfo> out;
    const auto* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
      out << DisplayInfo{s->geometry(), s->availableGeometry(), s->devicePixelRatio(),
                         s == primary};
    }
    return out;
  }
  QPoint cursorPosition() override { return QCursor::pos(); }
};

class QtWindowManager : public WindowManagerService {
public:
  explicit QtWindowManager(MainWindow* w) : WindowManagerService(w), _w(w) {
    // Each state change is passed on, including one that leaves the maximized bit alone, so
    // receivers can get the same value twice in a row.
    connect(w, &MainWindow::windowStateChangedTo, this,
            [this](Qt::WindowStates s) { emit maximizedChanged(s & Qt::WindowMaximized); });
    connect(w, &MainWindow::closed, this, &WindowManagerService::closed);
  }
  void setContentWidget(QWidget* content) override { _w->setContent(content); }
  QWidget* window() override { return _w; }
  void setTitleBarHidden(bool hidden) override {
    // Changing a window flag makes Qt hide a window that is already shown; it needs show() again
    // afterwards.
    _w->setWindowFlag(Qt::FramelessWindowHint, hidden);
  }
  bool isFullScreen() override { return _w->isFullScreen(); }
  void setFullScreen(bool on) override {
    // Changes one bit and keeps the rest: Maximized|FullScreen without FullScreen leaves
    // Maximized, so the window goes back to being maximized.
    _w->setWindowState(on ? (_w->windowState() | Qt::WindowFullScreen)
                          : (_w->windowState() & ~Qt::WindowFullScreen));
  }
  bool isMaximized() override { return _w->isMaximized(); }
  void maximize() override { _w->setWindowState(_w->windowState() | Qt::WindowMaximized); }
  void unmaximize() override { _w->setWindowState(_w->windowState() & ~Qt::WindowMaximized); }
  bool isMinimized() override { return _w->isMinimized(); }
  void minimize() override { _w->setWindowState(_w->windowState() | Qt::WindowMinimized); }
  // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
  void restore() override { _w->setWindowState(_w->windowState() & ~Qt::WindowMinimized); }
  void setSize(QSize size) override { _w->resize(size); }
  QSize size() override { return _w->size(); }
  void setPosition(QPoint p) override { _w->move(p); }
  QPoint position() override { return _w->pos(); }
  void setMinimumSize(QSize size) override { _w->setMinimumSize(size); }
  void setBackgroundColor(QColor c) override {
    // Starts from the current palette so that the other colour roles keep their values.
    QPalette pal = _w->palette();
    pal.setColor(QPalette::Window, c);
    _w->setPalette(pal);
    _w->setAutoFillBackground(true);
  }
  void setTitle(const QString& title) override { _w->setWindowTitle(title); }
  void show() override {
    // show() does nothing for a window already visible behind others; raising and activating bring
    // it forward.
    _w->show();
    _w->raise();
    _w->activateWindow();
  }
  void focus() override { _w->activateWindow(); }
  void startDragging() override {
    // The native handle is null until the native window exists. From here the window system
    // carries the move, following the pressed mouse button.
    if (auto* handle = _w->windowHandle()) handle->startSystemMove();
  }
  bool startResizing(Qt::Edges edges) override {
    auto* handle = _w->windowHandle();
    // False means that no system resize began, either for lack of a native window or because the
    // platform does not support it.
    return handle && handle->startSystemResize(edges);
  }
  void close() override { _w->close(); }

private:
  MainWindow* _w;
};

// Owns the services that are not QObjects; a child of the window, so they go with it (and,
// going, take themselves out of the registry).
class PlainServices : public QObject {
public:
  explicit PlainServices(MainWindow* window) : QObject(window), picker(window), selector(window) {}
  QtFilePicker picker;
  QtFileSelector selector;
  QtPasteboard pasteboard;
  QtPathProvider paths;
  QtScreenMetrics metrics;
  QtSystemProcess process;
};

}  // namespace

// The window must not be null: the first constructor already uses it. The addresses registered
// from `plain` point at its members, so they are good for as long as that object exists.
void registerQtPlatformServices(MainWindow* window) {
  auto& s = PlatformServices::instance();
  s.registerDropTarget(new QtDropTarget(window));
  auto* plain = new PlainServices(window);
  s.registerFilePicker(&plain->picker);
  s.registerFileSelector(&plain->selector);
  s.registerPasteboard(&plain->pasteboard);
  s.registerPathProvider(&plain->paths);
  s.registerScreenMetrics(&plain->metrics);
  s.registerWindowManager(new QtWindowManager(window));
  s.registerSystemProcess(&plain->process);
}

}  // namespace terrakit
