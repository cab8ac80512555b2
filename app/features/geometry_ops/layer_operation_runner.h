#pragma once
// The shared pieces of the layer operations that the toolbars start: the danger-toned write
// confirmation, the progress runner and the one-field prompts.
#include "core/async/when_finished.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace terrakit {

class MapViewState;
class AppProgressDialog;

namespace detail {
// Opens the progress dialog over the map (null when the map has no window) and runs `start`
// with the map as context 16 ms later, once the dialog has been painted, on the map's clock.
// A map that left the screen meanwhile closes the dialog and drops `start` unrun.
QPointer<AppProgressDialog> openLoadingDialog(MapViewState& map, const QString& text);
void afterLoadingPaint(MapViewState& map, const QPointer<AppProgressDialog>& dialog,
                       std::function<void(QObject* context)> start);
void closeLoadingDialog(const QPointer<AppProgressDialog>& dialog);
}  // namespace detail

// Runs `action` under a modal progress dialog showing `text` that the user cannot close. The
// dialog is shown first and the action starts 16 ms later, so the spinner is on screen before
// the work begins; it closes when the action ends, whether it answered or failed, and the
// answer or the failure is passed on unchanged. Without a map window the action runs at once.
template <typename T>
QFuture<T> _runWithLoading(MapViewState& map, const QString& text,
                           std::function<QFuture<T>()> action);

// The message of a failure as the toasts show it: the Chinese text of the map operations
// and engine errors, else the exception's own text.
QString _errorText(const std::exception& error);
QString _errorText(const std::exception_ptr& error);

// Asks before layer data or files are overwritten or deleted: the title, "请确认是否继续。",
// the impact in the "影响范围" banner, "取消" and a red button labelled `action`. True only when
// that button was pressed; false at once when the map is off screen.
QFuture<bool> _confirmToolbarWrite(MapViewState& map, const QString& action, const QString& impact,
                                   const QString& title);

// The simplify tolerance's default 0.05 as the prompt shows it: whole numbers without
// decimals, else the shortest decimal text.
QString _trimNum(double value = 0.05);

// "优化顶点": one field with the unit "米(清理容差)", prefilled with _trimNum. The number typed
// (trimmed); none when cancelled or when the text is not a number.
QFuture<std::optional<double>> _promptNumber(MapViewState& map);

// One text field labelled `label` under `title`, prefilled with `initial`. The trimmed text
// (possibly empty) on "确定" or Enter; none when cancelled.
QFuture<std::optional<QString>> _promptText(MapViewState& map, const QString& title,
                                            const QString& label, const QString& initial = {});

struct LayerOpChoice {
  QString label;
  QString key;
};

// A simple list dialog: the title over one button per choice; a choice closes it with its
// key, anything else with none.
QFuture<std::optional<QString>> _promptChoice(MapViewState& map, const QString& title,
                                              const QList<LayerOpChoice>& choices);

template <typename T>
QFuture<T> _runWithLoading(MapViewState& map, const QString& text,
                           std::function<QFuture<T>()> action) {
  const QPointer<AppProgressDialog> dialog = detail::openLoadingDialog(map, text);
  if (!dialog) return action();
  Completer<T> done;
  detail::afterLoadingPaint(map, dialog,
                            [dialog, action = std::move(action), done](QObject* context) {
                              QFuture<T> running;
                              try {
                                running = action();
                              } catch (...) {
                                detail::closeLoadingDialog(dialog);
                                done.fail(std::current_exception());
                                return;
                              }
                              whenFinished(running, context, [dialog, done](const QFuture<T>& f) {
                                detail::closeLoadingDialog(dialog);
                                try {
                                  QFuture<T>(f).waitForFinished();  // rethrows the action's failure
                                  if constexpr (std::is_void_v<T>) {
                                    done.complete();
                                  } else {
                                    if (f.isCanceled() || f.resultCount() < 1)
                                      throw std::runtime_error("cancelled");
                                    done.complete(f.result());
                                  }
                                } catch (...) {
                                  done.fail(std::current_exception());
                                }
                              });
                            });
  return done.future();
}

}  // namespace terrakit
