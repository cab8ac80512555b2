/*
 * Shows an open edit session as a rounded card and forwards its three buttons to the map's edit
 * part. The constructor builds the widgets once and connects the map's change signal to refresh().
 * That method shows or hides the card, builds a fresh model from the session and, when it differs
 * from the stored one, has applyModel() write it into the widgets. The status line paints its
 * coloured parts itself.
 */
#include "screen/editing/edit_session_card.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "features/editing/edit_mode_icons.h"
#include "features/editing/edit_panel_icons.h"
#include "features/editing/edit_session.h"
#include "features/map/map_view_state.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

namespace {

const QString kSeparator = QStringLiteral(" · ");

AppIconDescription buttonIcon(const QString& key) {
  if (key == u"history") return EditToolIcons::historyDoc();
  if (key == u"apply") return EditToolIcons::floppy();
  return EditToolIcons::cross();
}

// Builds the whole style from one tint. The disabled alpha is set, not multiplied, so a
// translucent tint also ends at 0.45. HexArgb is needed because the plain colour name would drop
// the alpha.
QString tintedButtonStyle(const QColor& tint) {
  QColor faded = tint;
  faded.setAlphaF(0.45);
  return QStringLiteral(
             "QPushButton { color: %1; border: 1px solid %1; border-radius: 6px; padding: 3px 4px; "
             "background: transparent; }"
             "QPushButton:disabled { color: %2; border-color: %2; }")
      .arg(tint.name(QColor::HexArgb), faded.name(QColor::HexArgb));
}

}  // namespace

// ---- EditCardStatusLine ----------------------------------------------------------------------

EditCardStatusLine::EditCardStatusLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("edit_session_card_status"));
  // The ignored width lets the layout give less room than the text needs, so a long status does
  // not widen the panel; paintEvent() shortens it instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void EditCardStatusLine::setParts(const QList<EditCardStatusPart>& parts) {
  if (parts == _parts) return;
  _parts = parts;
  QStringList texts;
  for (const EditCardStatusPart& p : parts) texts << p.text;
  // The joined text is also what sizeHint() measures, so it has to be current before the layout
  // asks again.
  setAccessibleName(texts.join(kSeparator));
  updateGeometry();
  update();
}

QSize EditCardStatusLine::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(accessibleName()), fm.height()};
}

QSize EditCardStatusLine::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void EditCardStatusLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  const QColor base = palette().color(QPalette::WindowText);
  const int right = width();
  int x = 0;
  for (qsizetype i = 0; i < _parts.size(); ++i) {
    // A part after the first is measured together with its separator. With 100 px in all, 70 used
    // and a piece of 40 px, 110 exceeds 100, so the piece is cut to the remaining 30 px and ends
    // the line.
    QString text = (i > 0 ? kSeparator : QString()) + _parts[i].text;
    const int w = fm.horizontalAdvance(text);
    const bool last = x + w > right;
    if (last) text = fm.elidedText(text, Qt::ElideRight, right - x);
    // The separator keeps the base colour; only the part itself is tinted.
    if (i > 0 && !last) {
      p.setPen(base);
      p.drawText(QRect(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter, kSeparator);
      x += fm.horizontalAdvance(kSeparator);
      text = _parts[i].text;
    }
    p.setPen(_parts[i].color.value_or(base));
    p.drawText(QRect(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    if (last) break;
    x += fm.horizontalAdvance(text);
  }
}

// ---- EditSessionCard ---------------------------------------------------------------------------

EditSessionCard::EditSessionCard(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("edit_session_card"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 8, 10, 10);
  col->setSpacing(4);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  _pen = new AppIcon(EditPanelIcons::pen(), 14, std::nullopt, kAppIconStrokeWidth, this);
  heading->addWidget(_pen, 0, Qt::AlignVCenter);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("edit_session_card_title"));
  _title->setTextFormat(Qt::PlainText);
  // The width comes from the layout, not the text; otherwise the elided text would feed back into
  // the size it was elided for.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setAppTextStyle(_title, AppTextStyle::titleSmall);
  setAppTextColor(_title, AppColorRole::textPrimary);
  QFont bold = _title->font();
  bold.setBold(true);
  _title->setFont(bold);
  heading->addWidget(_title, 1);
  col->addLayout(heading);

  _status = new EditCardStatusLine(this);
  setAppTextStyle(_status, AppTextStyle::labelMedium);
  col->addWidget(_status);

  _hint = new QLabel(this);
  _hint->setObjectName(QStringLiteral("edit_session_card_hint"));
  _hint->setTextFormat(Qt::PlainText);
  _hint->setWordWrap(true);
  setAppTextStyle(_hint, AppTextStyle::labelSmall);
  setAppTextColor(_hint, AppColorRole::textSecondary);
  // At most two lines.
  _hint->setMaximumHeight(2 * QFontMetrics(_hint->font()).lineSpacing() + 2);
  col->addWidget(_hint);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->setContentsMargins(0, 4, 0, 0);
  // Ignored widths and equal stretch make the buttons equally wide whatever their labels. Without
  // auto-default, Enter in a surrounding dialog does not press one of them.
  const auto makeButton = [&](const QString& key) {
    auto* b = new QPushButton(this);
    b->setObjectName(QStringLiteral("edit_session_card_") + key);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    b->setAutoDefault(false);
    row->addWidget(b, 1);
    return b;
  };
  _history = makeButton(QStringLiteral("history"));
  _apply = makeButton(QStringLiteral("apply"));
  _exit = makeButton(QStringLiteral("exit"));
  col->addLayout(row);

  connect(_history, &QPushButton::clicked, this, [this] { _map.edit()._showEditHistoryDialog(); });
  connect(_apply, &QPushButton::clicked, this, [this] { _map.edit()._commitEdit(); });
  connect(_exit, &QPushButton::clicked, this, [this] { _map.edit()._confirmDiscardEdit(); });
  connect(&_map, &MapViewState::changed, this, &EditSessionCard::refresh);
  // _shown starts as false, so refresh() leaves the visibility alone when no session is open; this
  // explicit hide() keeps the card from appearing along with its parent.
  hide();
  refresh();
}

// Returns null for an unknown key. applyModel() uses the result unchecked, so the keys of the
// model's buttons have to be among these three.
QPushButton* EditSessionCard::button(const QString& key) const {
  if (key == u"history") return _history;
  if (key == u"apply") return _apply;
  if (key == u"exit") return _exit;
  return nullptr;
}

void EditSessionCard::refresh() {
  const MapEditPart& edit = _map.edit();
  const std::shared_ptr<EditSession>& session = edit._editSession;
  const bool shown = session != nullptr;
  // Compares its own flag instead of isVisible(), which is also false while a parent is hidden.
  if (shown != _shown) {
    _shown = shown;
    // Without a session the card takes no room at all.
    setVisible(shown);
  }
  if (!shown) return;
  const EditSessionCardModel model = describeEditSessionCard(edit._editWorkbenchSummary(*session),
                                                             session->canRedo(), edit._editBusy);
  if (model == _model) return;
  _model = model;
  applyModel();
}

void EditSessionCard::applyModel() {
  elideTitle();
  _status->setParts(_model.status);
  _hint->setText(_model.hint);
  _hint->setVisible(!_model.hint.isEmpty());
  for (const EditCardButton& b : _model.buttons) {
    QPushButton* button = this->button(b.key);
    // Setting a style sheet makes Qt restyle the widget, so icon and style are renewed together
    // with a new label, while the enabled state is written on every pass.
    if (button->text() != b.label) {
      button->setText(b.label);
      button->setIcon(appQIcon(buttonIcon(b.key), 14, b.tint, [&] {
        QColor c = b.tint;
        c.setAlphaF(0.45);
        return c;
      }()));
      button->setStyleSheet(tintedButtonStyle(b.tint));
    }
    button->setEnabled(b.enabled);
  }
}

// Elides the model's full title, not the label's current text, so a wider card brings the cut
// letters back. With no width, the full title is set uncut.
void EditSessionCard::elideTitle() {
  const int room = std::max(0, _title->width());
  _title->setText(room > 0 ? _title->fontMetrics().elidedText(_model.title, Qt::ElideRight, room)
                           : _model.title);
  _title->setToolTip(_model.title);
}

void EditSessionCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideTitle();
}

void EditSessionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainterPath box;
  // The inset of half a pixel centres the 1 px outline on the outermost pixels; on the widget's
  // edge, half of it would be clipped.
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  QColor fill = appColorOf(theme, AppColorRole::primary);
  fill.setAlphaF(0.06);
  QColor edge = appColorOf(theme, AppColorRole::primary);
  edge.setAlphaF(0.25);
  p.fillPath(box, fill);
  p.setPen(edge);
  p.drawPath(box);
}

}  // namespace terrakit
