#pragma once
// The steps of an assistant reply as cards above its text: a header with the number of steps and
// one card per step telling in plain words what it does, how it stands and a cleaned summary of
// its result. A step the file sandbox refused offers to grant the folder it needs and to run the
// request again; the grant is named and confirmed first and covers only what that step needs.
#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/widgets/app_dialogs.h"
#include "features/ai_chat/models/chat_message.h"

#include <QFrame>
#include <QFuture>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace terrakit {

// A failed step (not one still running) whose summary says a path was not granted.
bool aiToolFailureNeedsAuthorization(std::optional<bool> ok, const QString& summary);

// A folder to grant and the permissions needed inside it.
struct FolderGrant {
  QString folder;  // canonical, links resolved
  QList<PathPermission> permissions;
};

// The required grants of a step's verdict gathered by folder: a listed folder stands for itself,
// a file for the folder holding it. Paths that cannot be told are left out.
QList<FolderGrant> folderGrantsFor(const QList<RequiredPathGrant>& required);
// The file-system root and the home folder itself are never granted from a step card.
bool isRefusedGrantFolder(const QString& canonicalFolder);
// "读取文件、列出目录" for the permissions.
QString permissionListText(const QList<PathPermission>& permissions);

// What authorising a step needs from the panel.
struct ToolTraceAuthorization {
  // The path grants the tool's own verdict names for these arguments (empty when it names none
  // or cannot judge them).
  std::function<QFuture<QList<RequiredPathGrant>>(const QString& tool, const Json& args)>
      requiredGrants;
  // The conversation the grant is limited to.
  std::function<QString()> sessionId;
  // The platform's directory picker; empty: the registered picker service.
  std::function<std::optional<QString>()> pickDirectory;
  AgentFsConfig* fs = nullptr;  // null: the process-wide sandbox settings
};

// Names the folders and permissions of a grant and asks; "always" makes it hold for every
// conversation instead of this one.
class FolderGrantDialog : public AppDialog {
  Q_OBJECT
public:
  FolderGrantDialog(const QList<FolderGrant>& grants, QWidget* parent = nullptr);

  QLabel* messageLabel() const { return _message; }
  QCheckBox* alwaysBox() const { return _always; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

private:
  QLabel* _message = nullptr;
  QCheckBox* _always = nullptr;
  QPushButton* _confirm = nullptr;
  QPushButton* _cancel = nullptr;
};

// A text cut after a number of lines, the last shown line ending in "…" when more follows.
class ClampedText : public QWidget {
  Q_OBJECT
public:
  explicit ClampedText(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  void setMaxLines(int lines);
  int maxLines() const { return _maxLines; }
  void setColor(const QColor& color);
  // The lines shown at `width`.
  QStringList shownLines(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _text;
  int _maxLines = 2;
  QColor _color;
};

struct ToolTraceStatusLook {
  QString text;
  QString symbol;
  QRgb tint;
  QRgb accent;
};

class ToolTraceHeader : public QWidget {
  Q_OBJECT
public:
  explicit ToolTraceHeader(int count, QWidget* parent = nullptr);
  QLabel* label() const { return _label; }

private:
  QLabel* _label;
};

class ToolTraceCard : public QFrame {
  Q_OBJECT
public:
  ToolTraceCard(ToolTrace trace, std::function<void()> retry,
                std::shared_ptr<const ToolTraceAuthorization> authorization,
                QWidget* parent = nullptr);

  static ToolTraceStatusLook statusLook(const ToolTrace& trace);
  QString _statusText() const { return statusLook(_trace).text; }
  QString _displaySummary() const;
  bool _needsAuth() const { return aiToolFailureNeedsAuthorization(_trace.ok, _trace.summary); }
  QString _cleanSummary(const QString& text) const;
  // (path, is directory) named by the arguments, or none.
  struct AuthTarget {
    QString path;
    bool isDirectory = false;
  };
  std::optional<AuthTarget> _authTargetFromArgs() const;
  // The folder a target stands for: the directory itself, else the file's folder.
  static QString authFolderOf(const AuthTarget& target);
  void _authorizeAndRetry();

  bool expanded() const { return _expanded; }
  void setExpanded(bool expanded);
  ClampedText* summaryText() const { return _summary; }
  QLabel* statusLabel() const { return _status; }
  QPushButton* authorizeButton() const { return _authorize; }  // null unless needed

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

signals:
  // The card's height changed (expanded or collapsed).
  void resized();
  // Authorising finished: what was granted (empty: nothing).
  void authorized(const QList<FolderGrant>& granted);

protected:
  // The press is taken so that the release (the tap) comes back to the card.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void refreshText();
  void pickFolder();
  void confirmAndGrant(QList<FolderGrant> grants);

  ToolTrace _trace;
  std::function<void()> _retry;
  std::shared_ptr<const ToolTraceAuthorization> _authorization;
  bool _expanded = false;
  QLabel* _status = nullptr;
  ClampedText* _summary = nullptr;
  QLabel* _chevron = nullptr;
  QWidget* _details = nullptr;
  QPushButton* _authorize = nullptr;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class ToolTraceList : public QWidget {
  Q_OBJECT
public:
  ToolTraceList(const QList<ToolTrace>& traces, std::function<void()> retry,
                std::shared_ptr<const ToolTraceAuthorization> authorization,
                QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  ToolTraceHeader* header() const { return _header; }
  const QList<ToolTraceCard*>& cards() const { return _cards; }

signals:
  void resized();

private:
  ToolTraceHeader* _header;
  QList<ToolTraceCard*> _cards;
};

}  // namespace terrakit
