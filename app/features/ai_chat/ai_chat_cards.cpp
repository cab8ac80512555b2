/*
 * Builds two cards that show a request and report the user's choice through callbacks passed to
 * their constructors. Free functions turn the preflight into display lines, small helpers make the
 * styled rows, boxes and buttons, and each constructor stacks the parts top to bottom in one
 * column. Optional parts are created only when the request has something for them, so pointers to
 * the absent ones stay null. Clicks only run the callbacks; the code here neither hides nor
 * disables a card afterwards.
 */
#include "features/ai_chat/ai_chat_cards.h"

#include "features/attributes/chip_flow_layout.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

const QString kGeneralImpact = QStringLiteral("这项操作会改变现有数据，请确认后继续。");

QWidget* headerRow(const QString& symbol, const QString& title, const QColor& accent,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(symbol, row);
  icon->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
  auto* text = new QLabel(title, row);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  layout->addWidget(icon);
  layout->addWidget(text);
  layout->addStretch(1);
  return row;
}

QLabel* selectableText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // PlainText keeps QLabel from detecting rich text, so a <b> in the request appears as typed
  // instead of changing the display.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// A selectable text in a box of its own.
QLabel* boxedText(const QString& text, const QString& name, const QColor& border, QWidget* parent,
                  QVBoxLayout* into) {
  auto* box = new QFrame(parent);
  box->setObjectName(name + QStringLiteral("Box"));
  // The id selector ties the style to the frame. Without it the border and background would also
  // reach the label inside, since style sheets cascade to children.
  box->setStyleSheet(QStringLiteral("#%1Box { background: rgba(255,255,255,160); border: 1px solid "
                                    "%2; border-radius: 6px; }")
                         .arg(name, border.name()));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 6, 8, 6);
  QLabel* label = selectableText(text, box);
  label->setObjectName(name);
  layout->addWidget(label);
  // The box joins the caller's column here, so the order of calls is the order on screen.
  into->addWidget(box);
  return label;
}

// The object name and the selector come from the same string; renaming the card later would drop
// its style. QColor::name() yields #rrggbb, so any alpha in the fill or border is lost.
void styleCard(QFrame* card, const QString& name, const QColor& fill, const QColor& border) {
  card->setObjectName(name);
  card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: "
                                     "10px; }")
                          .arg(name, fill.name(), border.name()));
}

QPushButton* textButton(const QString& text, const QColor& color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // A QPushButton inside a QDialog is auto-default, and Enter could then click it without the user
  // aiming at it.
  b->setAutoDefault(false);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 10px; }")
                       .arg(color.name()));
  return b;
}

QPushButton* filledButton(const QString& text, const QColor& color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                  "border-radius: 6px; padding: 5px 14px; }")
                       .arg(color.name()));
  return b;
}

}  // namespace

QString approvalImpactText(const ToolPreflight& preflight) {
  const QString summary = preflight.summary.trimmed();
  return summary.isEmpty() ? kGeneralImpact : QStringLiteral("影响范围：") + summary;
}

QStringList approvalTargetLines(const ToolPreflight& preflight) {
  QStringList lines;
  if (!preflight.target) return lines;
  const ToolTargetSummary& t = *preflight.target;
  // Present but blank fields are skipped, so no label stands without a value.
  if (t.name && !t.name->trimmed().isEmpty()) lines << QStringLiteral("目标：") + t.name->trimmed();
  if (t.path && !t.path->trimmed().isEmpty()) lines << QStringLiteral("路径：") + t.path->trimmed();
  // The test is for presence, not value: a count of 0 still gives "数量：0 项".
  if (t.count) lines << QStringLiteral("数量：%1 项").arg(*t.count);
  return lines;
}

QStringList approvalDetailLines(const ToolPreflight& preflight) {
  // The target's path stands under 路径 already: a detail that only names it again goes.
  QString path;
  // Stays empty without a target path, which switches off the duplicate check in the loop. An
  // empty string would otherwise match every endsWith().
  if (preflight.target && preflight.target->path) path = preflight.target->path->trimmed();
  QStringList lines;
  for (const QString& line : preflight.details) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    // With the path "/data/a.gpkg", the line "文件路径：/data/a.gpkg" leaves the label "文件路径：", 5
    // characters ending in the full-width colon, and is dropped. "写入 /data/a.gpkg" leaves "写入 ",
    // which has no colon, and is kept. A label over 8 characters also keeps its line, as it may
    // say more than the path.
    if (!path.isEmpty() && trimmed.endsWith(path)) {
      // Nothing before it but a short label such as "文件路径：".
      const QString label = trimmed.left(trimmed.size() - path.size());
      if (label.isEmpty() || (label.endsWith(QStringLiteral("：")) && label.size() <= 8)) continue;
    }
    lines << trimmed;
  }
  return lines;
}

// ---- approval ----

ApprovalCard::ApprovalCard(const ToolApprovalRequest& request, std::function<void()> allow,
                           std::function<void()> cancel, QWidget* parent)
    : QFrame(parent) {
  const QColor amber(0xD9, 0x8C, 0x00);
  styleCard(this, QStringLiteral("aiChatApprovalCard"), QColor(0xFF, 0xF4, 0xDE), amber);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  col->addWidget(headerRow(QStringLiteral("🛡"), QStringLiteral("需要你的确认"), amber, this));

  const ToolPreflight& preflight = request.preflight;
  _impact = selectableText(approvalImpactText(preflight), this);
  _impact->setObjectName(QStringLiteral("aiChatApprovalImpact"));
  col->addWidget(_impact);
  if (const QStringList targets = approvalTargetLines(preflight); !targets.isEmpty()) {
    _target = boxedText(targets.join(QLatin1Char('\n')), QStringLiteral("aiChatApprovalTarget"),
                        amber, this, col);
  }
  if (const QStringList details = approvalDetailLines(preflight); !details.isEmpty()) {
    _detail = boxedText(details.join(QLatin1Char('\n')), QStringLiteral("aiChatApprovalDetail"),
                        amber, this, col);
    // boxedText() hands back the label, not the frame, so the font is set on the text itself.
    _detail->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = textButton(QStringLiteral("取消"), QColor(0xE0, 0x52, 0x43), this);
  _cancel->setObjectName(QStringLiteral("aiChatApprovalCancel"));
  _allow = filledButton(QStringLiteral("允许一次"), amber, this);
  _allow->setObjectName(QStringLiteral("aiChatApprovalAllow"));
  buttons->addWidget(_cancel);
  buttons->addWidget(_allow);
  col->addLayout(buttons);
  // An empty std::function throws when called, so the check turns a missing action into a button
  // that does nothing.
  connect(_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
    if (cancel) cancel();
  });
  connect(_allow, &QPushButton::clicked, this, [allow = std::move(allow)] {
    if (allow) allow();
  });
}

// The wrapped labels grow taller as the card narrows, so the height is asked of the layout for the
// given width; the total includes its margins.
int ApprovalCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

// ---- question ----

AskUserCard::AskUserCard(const AskUserRequest& request,
                         std::function<void(const std::optional<QString>&)> answer, QWidget* parent)
    : QFrame(parent), _answer(std::move(answer)) {
  const QColor blue(0x0B, 0x63, 0xF6);
  styleCard(this, QStringLiteral("aiChatAskUserCard"), QColor(0xEA, 0xF6, 0xFF), blue);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  col->addWidget(headerRow(QStringLiteral("💬"), QStringLiteral("需要你补充信息"), blue, this));

  _question = selectableText(request.question, this);
  _question->setObjectName(QStringLiteral("aiChatAskUserQuestion"));
  col->addWidget(_question);

  if (!request.options.isEmpty()) {
    auto* holder = new QWidget(this);
    auto* flow = new ChipFlowLayout(holder, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& option : request.options) {
      auto* b = new QPushButton(option, holder);
      b->setObjectName(QStringLiteral("aiChatAskUserOption"));
      b->setAutoDefault(false);
      b->setCursor(Qt::PointingHandCursor);
      b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px "
                                      "solid %1; border-radius: 6px; padding: 4px 10px; }")
                           .arg(blue.name()));
      // The option is copied into the lambda because the loop variable refers into the request,
      // which need not outlive the constructor. The text goes out as it stands, untrimmed.
      connect(b, &QPushButton::clicked, this, [this, option] {
        if (_answer) _answer(option);
      });
      flow->addWidget(b);
      _options << b;
    }
    col->addWidget(holder);
  }

  if (request.allowCustomAnswer) {
    auto* row = new QHBoxLayout;
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("aiChatAskUserField"));
    _field->setPlaceholderText(QStringLiteral("或输入你的回答…"));
    _submit = filledButton(QStringLiteral("回答"), blue, this);
    _submit->setObjectName(QStringLiteral("aiChatAskUserSubmit"));
    row->addWidget(_field, 1);
    row->addWidget(_submit);
    col->addLayout(row);
    // Enter and the button share submitField(), so both trim and reject the same input.
    connect(_field, &QLineEdit::returnPressed, this, [this] { submitField(); });
    connect(_submit, &QPushButton::clicked, this, [this] { submitField(); });
  }

  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  _skip = textButton(QStringLiteral("跳过"), blue, this);
  _skip->setObjectName(QStringLiteral("aiChatAskUserSkip"));
  foot->addWidget(_skip);
  col->addLayout(foot);
  // nullopt marks a skip and so stays distinct from any text answer.
  connect(_skip, &QPushButton::clicked, this, [this] {
    if (_answer) _answer(std::nullopt);
  });
}

void AskUserCard::submitField() {
  // _field is null when free text is not allowed, and then nothing is sent. Blank input is ignored
  // too: "  " does nothing, while " 是 " is answered as "是".
  const QString text = _field ? _field->text().trimmed() : QString();
  if (text.isEmpty() || !_answer) return;
  _answer(text);
}

int AskUserCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

}  // namespace terrakit
