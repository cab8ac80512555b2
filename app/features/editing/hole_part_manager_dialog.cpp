/*
 * Turns the parts and holes of one polygon into display rows and shows them in a dialog that
 * answers with a single choice. The description is made first as plain data, and the constructor
 * lays it out row by row. A delete or split button stores its result and then accepts; closing
 * rejects and leaves the result empty. The function that shows the dialog turns this into a
 * future. The geometry itself isn't changed here: the caller has to act on the answer.
 */
#include "features/editing/hole_part_manager_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_mode_icons.h"
#include "features/editing/edit_panel_icons.h"
#include "features/editing/precise_sketch_dialog.h"

namespace terrakit {

namespace {

QLabel* boldLabel(const QString& text, AppTextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Keeps the text from being read as markup.
  label->setTextFormat(Qt::PlainText);
  setAppTextStyle(label, style);
  setAppTextColor(label, AppColorRole::textPrimary);
  // Read back after the style was applied, so bold is added to the styled font instead of being
  // replaced by it.
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

// Indices are zero-based and shown from 1: working index 0 with two parts and one hole reads "要素 1
// · 部件 2 个 · 洞 1 个".
HolePartManagerView describeHolePartManager(int workingIndex, const EditableGeometryParts& g) {
  HolePartManagerView v;
  v.summary = QStringLiteral("要素 %1 · 部件 %2 个 · 洞 %3 个")
                  .arg(workingIndex + 1)
                  .arg(g.parts.size())
                  .arg(g.holes.size());
  for (const EditablePartInfo& p : g.parts) {
    v.parts << HolePartRow{
        QStringLiteral("部件 %1").arg(p.part + 1),
        QStringLiteral("外环 %1 · 洞 %2 个").arg(p.outerRing + 1).arg(p.holeRings.size()),
        std::nullopt};
  }
  // The texts show h.hole + 1, but the row keeps the zero-based number, which is what the dialog
  // answers with.
  for (const EditableHoleInfo& h : g.holes) {
    v.holes << HolePartRow{QStringLiteral("洞 %1").arg(h.hole + 1),
                           QStringLiteral("属于部件 %1 · 环 %2").arg(h.part + 1).arg(h.ring + 1),
                           h.hole};
  }
  // A single part has nothing to be split into.
  v.canExplode = g.parts.size() >= 2;
  return v;
}

HolePartManagerDialog::HolePartManagerDialog(const HolePartManagerView& view, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("holePartManagerDialog"));
  setWindowTitle(QStringLiteral("洞/部件管理"));
  const int width = int(_adaptiveDialogWidth(parent, kNominalWidth));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 16);
  col->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("洞/部件管理"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  setAppTextColor(title, AppColorRole::textPrimary);
  col->addWidget(title);

  // Filled completely first and then handed to the scroll area below.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("hole_part_content"));
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(6);
  _summary = new QLabel(view.summary, content);
  _summary->setObjectName(QStringLiteral("hole_part_summary"));
  setAppTextStyle(_summary, AppTextStyle::titleSmall);
  QFont semi = _summary->font();
  semi.setWeight(QFont::DemiBold);
  _summary->setFont(semi);
  body->addWidget(_summary);

  body->addSpacing(6);
  body->addWidget(boldLabel(QStringLiteral("部件"), AppTextStyle::titleSmall, content));
  auto* parts = new QWidget(content);
  parts->setObjectName(QStringLiteral("hole_part_parts"));
  auto* partRows = new QVBoxLayout(parts);
  partRows->setContentsMargins(0, 0, 0, 0);
  partRows->setSpacing(2);
  for (const HolePartRow& r : view.parts) partRows->addWidget(buildRow(r, false, parts));
  body->addWidget(parts);

  body->addSpacing(6);
  body->addWidget(boldLabel(QStringLiteral("洞"), AppTextStyle::titleSmall, content));
  auto* holes = new QWidget(content);
  holes->setObjectName(QStringLiteral("hole_part_holes"));
  auto* holeRows = new QVBoxLayout(holes);
  holeRows->setContentsMargins(0, 0, 0, 0);
  holeRows->setSpacing(2);
  // An empty list still shows a line of text under its heading.
  if (view.holes.isEmpty()) {
    auto* none = new QLabel(QStringLiteral("该面没有洞。"), holes);
    setAppTextStyle(none, AppTextStyle::bodyMedium);
    setAppTextColor(none, AppColorRole::textSecondary);
    holeRows->addWidget(none);
  }
  for (const HolePartRow& r : view.holes) holeRows->addWidget(buildRow(r, true, holes));
  body->addWidget(holes);
  // Takes up spare height, so the rows stay together at the top.
  body->addStretch(1);

  // At most 420 high; a feature with many rings scrolls.
  _scroll = appClearScrollArea(this, content, kMaxContentHeight);
  col->addWidget(_scroll);

  _close = new QPushButton(QStringLiteral("关闭"), this);
  setAppButtonKind(_close, AppButtonKind::text);
  _explode = new QPushButton(QStringLiteral("拆分部件"), this);
  _explode->setObjectName(QStringLiteral("hole_part_explode"));
  setAppButtonKind(_explode, AppButtonKind::outlined);
  // Fixed at construction; the dialog closes on its first action, so the state never needs
  // refreshing.
  _explode->setEnabled(view.canExplode);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then split
  // the parts without a click.
  for (QPushButton* b : {_close, _explode}) {
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons->addWidget(b);
  }
  col->addLayout(buttons);

  // Leaves _result empty, which reads as no choice.
  connect(_close, &QPushButton::clicked, this, &QDialog::reject);
  connect(_explode, &QPushButton::clicked, this, [this] {
    // Stored before accept(), because the answer is read once the dialog has finished.
    _result = HolePartManagerResult{std::nullopt, HolePartActionKind::explodeParts};
    accept();
  });
  setFixedWidth(width);
}

// Builds an icon, two lines of text and, for a hole with a number, a delete button. The object
// names set here are what deleteButton() searches by.
QWidget* HolePartManagerDialog::buildRow(const HolePartRow& r, bool isHole, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 3, 0, 3);
  line->setSpacing(10);
  const QColor iconColor = appColorOf(AppWorkbenchTheme::of(parent), AppColorRole::primary);
  line->addWidget(new AppIcon(isHole ? EditPanelIcons::hole() : EditPanelIcons::part(), 18,
                              iconColor, kAppIconStrokeWidth, row),
                  0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* title = new QLabel(r.title, row);
  setAppTextStyle(title, AppTextStyle::bodyMedium);
  setAppTextColor(title, AppColorRole::textPrimary);
  texts->addWidget(title);
  auto* subtitle = new QLabel(r.subtitle, row);
  setAppTextStyle(subtitle, AppTextStyle::labelSmall);
  setAppTextColor(subtitle, AppColorRole::textSecondary);
  texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  // Both conditions matter: the number is dereferenced below, and a part row carries none.
  if (isHole && r.hole) {
    row->setObjectName(QStringLiteral("hole_part_hole_%1").arg(*r.hole + 1));
    const QColor danger = appColorOf(AppWorkbenchTheme::of(parent), AppColorRole::danger);
    auto* remove =
        new QPushButton(appQIcon(EditToolIcons::trash(), 14, danger), QStringLiteral("删除"), row);
    remove->setObjectName(QStringLiteral("hole_part_delete_%1").arg(*r.hole + 1));
    setAppButtonKind(remove, AppButtonKind::text);
    remove->setAutoDefault(false);
    // Copied for the click handler, since `r` refers to a view that need not live as long as the
    // dialog.
    const int hole = *r.hole;
    connect(remove, &QPushButton::clicked, this, [this, hole] {
      _result = HolePartManagerResult{hole, HolePartActionKind::deleteHole};
      accept();
    });
    line->addWidget(remove, 0, Qt::AlignVCenter);
  } else {
    // Named after the visible title, for example "hole_part_部件 1".
    row->setObjectName(QStringLiteral("hole_part_") + r.title);
  }
  return row;
}

// Takes the zero-based number and rebuilds the name given in buildRow(): hole 0 is
// "hole_part_delete_1".
QPushButton* HolePartManagerDialog::deleteButton(int hole) const {
  return findChild<QPushButton*>(QStringLiteral("hole_part_delete_%1").arg(hole + 1));
}

QFuture<std::optional<HolePartManagerResult>> showHolePartManagerDialog(
    QWidget* context, const HolePartManagerView& view) {
  // The answer callback reads the choice through this pointer, so the dialog must still exist when
  // that callback runs.
  auto* dialog = new HolePartManagerDialog(view, context);
  return openAppModalForAnswer<std::optional<HolePartManagerResult>>(
      dialog,
      [dialog](int code) -> std::optional<HolePartManagerResult> {
        // The stored choice counts only with an accepted close; any other way out answers none.
        return code == QDialog::Accepted ? dialog->choice() : std::nullopt;
      },
      std::optional<HolePartManagerResult>());
}

}  // namespace terrakit
