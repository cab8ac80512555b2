// Renaming layer-list entries: one entry by its dialog, or the selected entries in a batch.
#include "features/layer_dialogs/batch_rename.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace terrakit {

// The list has exactly `count` items, so a caller may index it by entry position; a count of zero
// or less gives an empty list. Numbering starts at 1 and nothing is put between prefix and number:
// "A" with 3 entries gives A1, A2, A3, and a prefix "L2" gives L21, L22, L23.
QStringList batchRenameNames(const QString& prefix, bool numbered, int count) {
  QStringList out;
  for (int i = 1; i <= count; ++i) out << (numbered ? prefix + QString::number(i) : prefix);
  return out;
}

// Builds the form, hands it to the dialog shell with the two buttons, and turns the close code
// into the answer once the dialog ends.
QFuture<std::optional<BatchRenameChoice>> showBatchRenameDialog(QWidget* context) {
  auto* form = new QWidget;
  auto* col = new QVBoxLayout(form);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* caption = new QLabel(QStringLiteral("名称前缀"), form);
  auto* field = new QLineEdit(QStringLiteral("图层"), form);
  field->setObjectName(QStringLiteral("batchRenamePrefix"));
  field->setAccessibleName(QStringLiteral("名称前缀"));
  caption->setBuddy(field);
  auto* numbered = new QCheckBox(QStringLiteral("追加序号（前缀1、前缀2…）"), form);
  numbered->setObjectName(QStringLiteral("batchRenameNumbered"));
  numbered->setChecked(true);
  col->addWidget(caption);
  col->addWidget(field);
  col->addWidget(numbered);

  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setFlat(true);
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("batchRenameConfirm"));
  auto* dialog = new AppFormDialogShell(QStringLiteral("批量重命名"), QString(), form, {cancel, ok},
                                        520, context);
  dialog->setObjectName(QStringLiteral("batchRenameDialog"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // The zero timer runs when control is back in the event loop, after the dialog has been opened,
  // so focus and selection act on the opened field. With `field` as the context, the call is
  // dropped if the field is destroyed first.
  QTimer::singleShot(0, field, [field] {
    field->setFocus();
    field->selectAll();
  });
  // The answer is read after the dialog closes; a guard that has become null then counts as a
  // cancelled dialog.
  QPointer<QLineEdit> fieldGuard(field);
  QPointer<QCheckBox> boxGuard(numbered);
  return openAppModalForAnswer<std::optional<BatchRenameChoice>>(
      dialog,
      [fieldGuard, boxGuard](int code) -> std::optional<BatchRenameChoice> {
        if (code != QDialog::Accepted || !fieldGuard || !boxGuard) return std::nullopt;
        // The trimmed prefix can be empty here, for example after typing only spaces.
        // _batchRenameSelection is the one that turns such a choice away.
        return BatchRenameChoice{fieldGuard->text().trimmed(), boxGuard->isChecked()};
      },
      std::optional<BatchRenameChoice>());
}

// Asks once for prefix and numbering, then names the entries by their position in the list.
// Without entries or a host widget no dialog opens and the returned future is already finished.
QFuture<void> _batchRenameSelection(MapViewState& map, const QList<LRefPtr>& entries) {
  if (entries.isEmpty() || !map.host()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  QPointer<MapViewState> guard(&map);
  whenFinished(
      showBatchRenameDialog(map.host()), &map,
      [guard, entries, done](const QFuture<std::optional<BatchRenameChoice>>& f) {
        // A future without a result and a dismissed dialog both come out as nullopt, so one test
        // covers the two.
        const std::optional<BatchRenameChoice> choice = resultOf(f).value_or(std::nullopt);
        if (choice && !choice->prefix.isEmpty() && guard && guard->mounted()) {
          const QStringList names =
              batchRenameNames(choice->prefix, choice->numbered, int(entries.size()));
          guard->setState([&] {
            // A null entry is skipped but still uses up its number: with the middle one of three
            // null, the others become prefix1 and prefix3.
            for (int i = 0; i < entries.size(); ++i)
              if (entries[i]) entries[i]->setName(names[i]);
          });
          guard->messages().toast(QStringLiteral("已重命名 %1 个图层").arg(entries.size()));
          guard->_scheduleRecentLayersPersist();
        }
        // Completed outside the condition, so that a caller waiting on the future is released
        // after a cancel too.
        done.complete();
      });
  return done.future();
}

QFuture<std::optional<QString>> showRenameLayerDialog(QWidget* context, const QString& name) {
  auto* field = new QLineEdit(name);
  field->setObjectName(QStringLiteral("renameLayerField"));
  field->setPlaceholderText(QStringLiteral("图层名称"));
  field->setAccessibleName(QStringLiteral("图层名称"));
  // The old name starts out selected, so typing replaces it.
  field->selectAll();
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setFlat(true);
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("renameLayerConfirm"));
  auto* dialog = new AppFormDialogShell(QStringLiteral("重命名图层"), QString(), field,
                                        {cancel, ok}, 520, context);
  dialog->setObjectName(QStringLiteral("renameLayerDialog"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  return openAppModalForText(dialog, field);
}

// The new name is compared with the entry's name at the moment of the answer. An empty or
// unchanged name causes neither a state change nor a save of the recent layers, but the future
// still completes.
QFuture<void> renameLayerEntry(MapViewState& map, const LRefPtr& entry) {
  if (!entry || !map.host()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(showRenameLayerDialog(map.host(), entry->name()), &map,
               [&map, entry, done](const QFuture<std::optional<QString>>& f) {
                 const std::optional<QString> name = resultOf(f).value_or(std::nullopt);
                 if (name && !name->isEmpty() && *name != entry->name()) {
                   map.setState([&] { entry->setName(*name); });
                   map._scheduleRecentLayersPersist();
                 }
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
