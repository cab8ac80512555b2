#pragma once
// The platform services that the launcher registers and the App library uses.
// The launcher supplies Qt implementations; tests register fakes.
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace terrakit {

// 1. Files dragged onto the main window.
class DropTargetService : public QObject {
  Q_OBJECT
public:
  ~DropTargetService() override;
  using QObject::QObject;
signals:
  void dragEntered();
  void dragExited();
  void filesDropped(const QStringList& paths);
};

struct FileDialogFilter {
  QString label;           // e.g. "矢量数据"
  QStringList extensions;  // without dots, e.g. {"shp", "gpkg"}
};

// 2. Open and save dialogs for data sets, exports and layouts.
class FilePickerService {
public:
  virtual ~FilePickerService();
  virtual QStringList pickFiles(const QString& title, const QList<FileDialogFilter>& filters,
                                bool allowMultiple) = 0;
  virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                          const QList<FileDialogFilter>& filters) = 0;
  // The save dialog without its own question about an existing file, for a caller that asks
  // itself, naming every file it replaces (a data set's sidecars too).
  virtual std::optional<QString> saveFileAskedByCaller(const QString& title,
                                                       const QString& suggestedName,
                                                       const QList<FileDialogFilter>& filters) {
    return saveFile(title, suggestedName, filters);
  }
  virtual std::optional<QString> pickDirectory(const QString& title) = 0;
};

// 3. The plain file selector (open one file / choose a save location).
class FileSelectorService {
public:
  virtual ~FileSelectorService();
  virtual std::optional<QString> openFile(const QString& title,
                                          const QList<FileDialogFilter>& filters) = 0;
  virtual std::optional<QString> saveLocation(const QString& title, const QString& suggestedName,
                                              const QList<FileDialogFilter>& filters) = 0;
};

// 4. Clipboard that takes images.
class PasteboardService {
public:
  virtual ~PasteboardService();
  virtual bool setImage(const QImage& image) = 0;
  virtual bool setText(const QString& text) = 0;
  // The clipboard's plain text; empty when it holds none (or the platform cannot read it).
  virtual QString text() { return {}; }
};

// 5. Application-support and temporary directories.
class PathProviderService {
public:
  virtual ~PathProviderService();
  // Empty when the platform has none.
  virtual QString applicationSupportDirectory() = 0;
  virtual QString temporaryDirectory() = 0;
  // Removes the per-run temporary folder; called as the process ends.
  virtual void removeTemporaryDirectory() {}
};

// 6. Displays and the pointer.
struct DisplayInfo {
  QRect frame;
  QRect visibleArea;
  double scaleFactor = 1.0;
  bool primary = false;
};

class ScreenMetricsService {
public:
  virtual ~ScreenMetricsService();
  virtual QList<DisplayInfo> displays() = 0;
  virtual QPoint cursorPosition() = 0;
};

// 7. The main window's chrome and state.
class WindowManagerService : public QObject {
  Q_OBJECT
public:
  ~WindowManagerService() override;
  using QObject::QObject;
  virtual void ensureInitialized() {}
  virtual void setContentWidget(QWidget* content) = 0;
  virtual QWidget* window() = 0;
  virtual void setTitleBarHidden(bool hidden) = 0;
  virtual bool isFullScreen() = 0;
  virtual void setFullScreen(bool on) = 0;
  virtual bool isMaximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool isMinimized() = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  virtual void setSize(QSize size) = 0;
  virtual QSize size() = 0;
  virtual void setPosition(QPoint topLeft) = 0;
  virtual QPoint position() = 0;
  virtual void setMinimumSize(QSize size) = 0;
  virtual void setBackgroundColor(QColor color) = 0;
  virtual void setTitle(const QString& title) = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void startDragging() = 0;
  // Hands the running pointer drag at `edges` to the platform, which resizes the window; false
  // when it cannot, and the caller then follows the pointer itself.
  virtual bool startResizing(Qt::Edges edges) {
    Q_UNUSED(edges);
    return false;
  }
  virtual void close() = 0;
signals:
  void maximizedChanged(bool maximized);
  void closed();
};

// What a program that ran to its end left behind.
struct SystemProcessResult {
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

// 8. Runs a system program directly, never through a shell: the arguments reach it one by one,
// exactly as given.
class SystemProcessService {
public:
  virtual ~SystemProcessService();
  // Completes once the program has ended. Fails with a terrakit::Error (its text says why) when
  // the program could not be started or did not end normally.
  virtual QFuture<SystemProcessResult> run(const QString& program,
                                           const QStringList& arguments) = 0;
};

// Registry reached by the App library. The launcher's services live for the process; a service
// that goes away (a test's fake, say) takes itself out of the registry as it is destroyed, so the
// registry never hands out a pointer to a dead object.
class PlatformServices {
public:
  static PlatformServices& instance();

  DropTargetService* dropTarget() const { return _dropTarget; }
  FilePickerService* filePicker() const { return _filePicker; }
  FileSelectorService* fileSelector() const { return _fileSelector; }
  PasteboardService* pasteboard() const { return _pasteboard; }
  PathProviderService* pathProvider() const { return _pathProvider; }
  ScreenMetricsService* screenMetrics() const { return _screenMetrics; }
  WindowManagerService* windowManager() const { return _windowManager; }
  SystemProcessService* systemProcess() const { return _systemProcess; }

  void registerDropTarget(DropTargetService* s) { _dropTarget = s; }
  void registerFilePicker(FilePickerService* s) { _filePicker = s; }
  void registerFileSelector(FileSelectorService* s) { _fileSelector = s; }
  void registerPasteboard(PasteboardService* s) { _pasteboard = s; }
  void registerPathProvider(PathProviderService* s) { _pathProvider = s; }
  void registerScreenMetrics(ScreenMetricsService* s) { _screenMetrics = s; }
  void registerWindowManager(WindowManagerService* s) { _windowManager = s; }
  void registerSystemProcess(SystemProcessService* s) { _systemProcess = s; }

  // Clears every slot that holds `service`.
  void forget(const void* service);

private:
  DropTargetService* _dropTarget = nullptr;
  FilePickerService* _filePicker = nullptr;
  FileSelectorService* _fileSelector = nullptr;
  PasteboardService* _pasteboard = nullptr;
  PathProviderService* _pathProvider = nullptr;
  ScreenMetricsService* _screenMetrics = nullptr;
  WindowManagerService* _windowManager = nullptr;
  SystemProcessService* _systemProcess = nullptr;
};

}  // namespace terrakit
