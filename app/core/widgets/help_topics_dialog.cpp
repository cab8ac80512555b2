/*
 * Shows help topics in a dialog with a column of tabs on the left and the chosen topic's pane on
 * the right. The constructor builds the fixed frame and one tab per topic, then rebuild() fills in
 * the rest. Choosing a tab stores its index and calls rebuild() again, which restyles the tabs and
 * replaces the whole pane instead of updating it. The text getters keep no copies; they look up
 * labels in the current pane by object name, so those names must match the ones set while
 * building.
 */
#include "core/widgets/help_topics_dialog.h"

#include "core/theme/app_workbench_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr int kTabGap = 4;
constexpr int kPaneGap = 16;
constexpr int kStepBadge = 20;

// The filled accent circle with the step's number.
class StepBadge : public QWidget {
public:
  StepBadge(int number, QWidget* parent) : QWidget(parent), _number(number) {
    setFixedSize(kStepBadge, kStepBadge);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(HelpTopicsDialog::kAccent));
    p.drawEllipse(rect());
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QString::number(_number));
  }

private:
  int _number;
};

// A numbered step: the badge, then the text.
QWidget* helpStep(int number, const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("helpStep"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  // Aligned to the top, so the badge stays beside the first line when the text wraps.
  line->addWidget(new StepBadge(number, row), 0, Qt::AlignTop);
  auto* label = new QLabel(text, row);
  label->setObjectName(QStringLiteral("helpStepText"));
  label->setWordWrap(true);
  line->addWidget(label, 1);
  return row;
}

// A framed box with its title in bold above its content.
QFrame* helpBlock(const QString& title, QWidget* content, const AppWorkbenchTheme& theme,
                  std::optional<QColor> background, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("helpBlock"));
  // The #helpBlock selector confines the border to this frame. QLabel derives from QFrame, so a
  // plain QFrame rule would also draw a border around the labels inside.
  frame->setStyleSheet(
      QStringLiteral("QFrame#helpBlock { border: 1px solid %1; border-radius: 10px;"
                     " background: %2; }")
          .arg(theme.border.name(),
               background ? background->name() : QStringLiteral("transparent")));
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(12, 10, 12, 12);
  col->setSpacing(8);
  auto* heading = new QLabel(title, frame);
  heading->setObjectName(QStringLiteral("helpBlockTitle"));
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  col->addWidget(heading);
  // Callers may create the content without a parent; from here on the frame owns it.
  content->setParent(frame);
  col->addWidget(content);
  return frame;
}

}  // namespace

// ---- HelpDiagramBox ---------------------------------------------------------------------------

HelpDiagramBox::HelpDiagramBox(int diagram, HelpDiagramPaint paint, QWidget* parent)
    : QWidget(parent), _diagram(diagram), _paint(std::move(paint)) {
  setObjectName(QStringLiteral("helpDiagramBox"));
  setFixedHeight(kHeight);
}

void HelpDiagramBox::setDiagram(int diagram) {
  if (diagram == _diagram) return;
  _diagram = diagram;
  update();
}

void HelpDiagramBox::paintEvent(QPaintEvent*) {
  // Diagram 0 stands for no diagram and leaves the box blank, as does a missing paint function.
  if (_diagram == 0 || !_paint) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  _paint(p, size(), _diagram);
}

// ---- HelpTopicsDialog -------------------------------------------------------------------------

HelpTopicsDialog::HelpTopicsDialog(const QString& title, QList<HelpPaneContent> topics,
                                   HelpDiagramPaint paint, QWidget* parent)
    : AppDialog(parent), _topics(std::move(topics)), _paint(std::move(paint)) {
  setWindowTitle(title);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(12);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(new AppIcon(AppIcons::infoCircle(), 22, QColor::fromRgba(kTitleIcon),
                                  kAppIconStrokeWidth, this));
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("helpDialogTitle"));
  QFont hf = heading->font();
  hf.setBold(true);
  hf.setPixelSize(16);
  heading->setFont(hf);
  titleRow->addWidget(heading);
  titleRow->addStretch(1);
  col->addLayout(titleRow);

  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("helpContent"));
  // A fixed size keeps the dialog from changing its size between topics; a longer pane scrolls
  // instead.
  _content->setFixedSize(kContentWidth, kContentHeight);
  auto* body = new QHBoxLayout(_content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  _tabList = new QWidget(_content);
  _tabList->setObjectName(QStringLiteral("helpTabList"));
  _tabList->setFixedWidth(kTabListWidth);
  auto* tabsCol = new QVBoxLayout(_tabList);
  tabsCol->setContentsMargins(0, 0, 0, 0);
  tabsCol->setSpacing(kTabGap);
  for (int i = 0; i < _topics.size(); ++i) {
    auto* tab = new QPushButton(_topics[i].title, _tabList);
    tab->setObjectName(QStringLiteral("helpTab"));
    tab->setCursor(Qt::PointingHandCursor);
    tab->setIconSize(QSize(17, 17));
    tab->setMinimumHeight(36);
    // The tab's position doubles as the topic index, so _tabs and _topics must stay in the same
    // order.
    connect(tab, &QPushButton::clicked, this, [this, i] { chooseTopic(i); });
    tabsCol->addWidget(tab);
    _tabs << tab;
  }
  tabsCol->addStretch(1);
  body->addWidget(_tabList);
  body->addSpacing(kPaneGap);
  auto* divider = new QFrame(_content);
  divider->setObjectName(QStringLiteral("helpDivider"));
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("color: %1; background: %1;")
                             .arg(AppWorkbenchTheme::of(parent).divider.name()));
  body->addWidget(divider);
  body->addSpacing(kPaneGap);
  _scroll = new QScrollArea(_content);
  _scroll->setObjectName(QStringLiteral("helpPaneScroll"));
  // The pane follows the width of the viewport, so its labels wrap to fit. This matters because
  // horizontal scrolling is switched off below.
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->addWidget(_scroll, 1);
  col->addWidget(_content);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _close = new QPushButton(QStringLiteral("知道了"), this);
  _close->setObjectName(QStringLiteral("filledButton"));
  _close->setDefault(true);
  actions->addWidget(_close);
  col->addLayout(actions);
  connect(_close, &QPushButton::clicked, this, &QDialog::accept);

  // Comes last because rebuild() needs the tabs and the scroll area to exist.
  rebuild();
}

void HelpTopicsDialog::chooseTopic(int index) {
  // An index out of range leaves the current topic in place. Choosing the current topic again is
  // allowed and builds its pane anew.
  if (index < 0 || index >= _topics.size()) return;
  _chosen = index;
  rebuild();
}

// Styles the tabs for _chosen, then builds a complete new pane and hands it to the scroll area,
// which deletes the old one. The tabs live outside the pane, so a click on one can trigger this
// without destroying the button that sent it.
void HelpTopicsDialog::rebuild() {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  const QColor accent = QColor::fromRgba(kAccent);
  for (int i = 0; i < _tabs.size(); ++i) {
    const bool chosen = i == _chosen;
    const QColor fg = chosen ? accent : theme.textPrimary;
    QPushButton* tab = _tabs[i];
    // The icon is made again in the tab's text colour, since the style sheet's colour does not
    // tint icons.
    tab->setIcon(appQIcon(_topics[i].icon, 17, fg));
    tab->setProperty("chosen", chosen);
    tab->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 0 10px; border: none;"
                       " border-radius: 8px; color: %1; font-weight: %2;"
                       " background: %3; }")
            .arg(fg.name(), chosen ? QStringLiteral("bold") : QStringLiteral("normal"),
                 chosen ? QColor::fromRgba(kChosenTabBackground).name()
                        : QStringLiteral("transparent")));
  }

  // value() returns a default-constructed topic when the list is empty, where operator[] would be
  // out of bounds. The const reference keeps that temporary alive to the end of the function.
  const HelpPaneContent& topic = _topics.value(_chosen);
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("helpPane"));
  auto* col = new QVBoxLayout(pane);
  col->setContentsMargins(0, 0, 8, 0);
  col->setSpacing(12);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(new AppIcon(topic.icon, 24, accent, kAppIconStrokeWidth, pane));
  auto* title = new QLabel(topic.title, pane);
  title->setObjectName(QStringLiteral("helpPaneTitle"));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPixelSize(18);
  title->setFont(tf);
  head->addWidget(title);
  head->addStretch(1);
  col->addLayout(head);

  // Created without a parent, like the steps container and the note below; helpBlock() places each
  // of them in its frame.
  auto* summary = new QLabel(topic.summary);
  summary->setObjectName(QStringLiteral("helpSummary"));
  summary->setWordWrap(true);
  col->addWidget(helpBlock(QStringLiteral("适用场景"), summary, theme, std::nullopt, pane));

  auto* steps = new QWidget;
  auto* stepsCol = new QVBoxLayout(steps);
  stepsCol->setContentsMargins(0, 0, 0, 0);
  stepsCol->setSpacing(8);
  // Steps are numbered from 1, so steps[0] gets badge 1.
  for (int i = 0; i < topic.steps.size(); ++i)
    stepsCol->addWidget(helpStep(i + 1, topic.steps[i], steps));
  col->addWidget(helpBlock(QStringLiteral("怎么用"), steps, theme, std::nullopt, pane));

  // Cleared first, so that a topic without a diagram does not leave this pointing into the old
  // pane.
  _diagramBox = nullptr;
  if (topic.diagram != 0) {
    // The box gets its own copy of the paint function, because _paint is needed again for later
    // panes.
    _diagramBox = new HelpDiagramBox(topic.diagram, _paint, pane);
    col->addWidget(_diagramBox);
  }

  auto* note = new QLabel(topic.note);
  note->setObjectName(QStringLiteral("helpNote"));
  note->setWordWrap(true);
  // The note is the one block with a filled background; the two above pass nullopt and stay
  // transparent.
  col->addWidget(
      helpBlock(QStringLiteral("注意"), note, theme, QColor::fromRgba(kNoteBackground), pane));
  col->addStretch(1);

  // The pane already has its layout and content at this point, as QScrollArea expects of a widget
  // it is given.
  _scroll->setWidget(pane);  // deletes the previous pane
  _pane = pane;
}

// Returns an empty string when there is no pane or no matching label, as noteText() does.
QString HelpTopicsDialog::paneTitle() const {
  auto* l = _pane ? _pane->findChild<QLabel*>(QStringLiteral("helpPaneTitle")) : nullptr;
  return l ? l->text() : QString();
}

QStringList HelpTopicsDialog::blockTitles() const {
  QStringList out;
  if (!_pane) return out;
  // findChildren() also searches nested widgets and follows the order of the children, so the
  // titles come out from top to bottom.
  for (QLabel* l : _pane->findChildren<QLabel*>(QStringLiteral("helpBlockTitle"))) out << l->text();
  return out;
}

QStringList HelpTopicsDialog::stepTexts() const {
  QStringList out;
  if (!_pane) return out;
  // Gives the steps in the order of their badges, without the numbers, which StepBadge paints
  // itself and no label holds.
  for (QLabel* l : _pane->findChildren<QLabel*>(QStringLiteral("helpStepText"))) out << l->text();
  return out;
}

QString HelpTopicsDialog::noteText() const {
  auto* l = _pane ? _pane->findChild<QLabel*>(QStringLiteral("helpNote")) : nullptr;
  return l ? l->text() : QString();
}

// Opens the dialog and returns a future that completes when it is closed. The dialog deletes
// itself on closing, so callers must not use the pointer after that. Both connections are made
// before opening, so an early close is not missed.
QFuture<void> openHelpTopicsDialog(HelpTopicsDialog* dialog) {
  Completer<void> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  // Covers a dialog destroyed without finishing, for example along with its parent, which would
  // otherwise leave the future pending. After a normal close both signals arrive, so complete() is
  // called a second time.
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog);
  return done.future();
}

}  // namespace terrakit
