/*
 * Lets the user see and edit the service addresses and keys held by DeploymentSettings. The
 * constructor turns each catalogue entry into a label, a field and a note, with field and note
 * filed under the setting's id. Finishing an edit runs commit(), and refresh() redraws everything
 * from the settings, also when they report a change. refresh() looks up the fields and notes
 * without a null check, so it must not run before the constructor's loop is done.
 */
#include "features/settings/settings_services_tab.h"

#include "features/settings/settings_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr QRgb kAmberText = 0xFF92400E;

}  // namespace

SettingsServicesTab::SettingsServicesTab(DeploymentSettings& settings, QWidget* parent)
    : QWidget(parent), _settings(settings) {
  setObjectName(QStringLiteral("settingsServicesTab"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  auto* group =
      new SettingsGroup(SettingsIcons::compass(), QStringLiteral("服务地址"),
                        QStringLiteral("帐号、AI 与联网查询服务；修改后下一次请求生效。"), this);
  _warning = new QLabel(group);
  _warning->setObjectName(QStringLiteral("servicesFileWarning"));
  _warning->setWordWrap(true);
  _warning->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kAmberText).name()));
  group->content()->addWidget(_warning);

  for (const DeploymentSettingInfo& info : DeploymentSettings::catalogue()) {
    auto* label = new QLabel(QString::fromUtf8(info.label), group);
    QFont lf = label->font();
    lf.setWeight(QFont::DemiBold);
    label->setFont(lf);
    group->content()->addWidget(label);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(QString::fromLatin1(info.fileKey));
    edit->setClearButtonEnabled(true);
    if (info.secret) edit->setEchoMode(QLineEdit::Password);
    const DeploymentSetting id = info.id;
    // Fires on Enter or when the focus leaves, not on each keystroke, so a half-typed address is
    // not stored. The handler keeps the id by value, not the loop's entry.
    connect(edit, &QLineEdit::editingFinished, this, [this, id] { commit(id); });
    group->content()->addWidget(edit);
    auto* note = new QLabel(group);
    note->setWordWrap(true);
    group->content()->addWidget(note);
    _fields.insert(id, edit);
    _notes.insert(id, note);
  }
  col->addWidget(group);
  col->addStretch(1);
  connect(&_settings, &DeploymentSettings::changed, this, [this] { refresh(); });
  refresh();
}

void SettingsServicesTab::commit(DeploymentSetting id) {
  QLineEdit* edit = _fields.value(id);
  // A disabled field shows a setting that the environment supplies, so there is nothing to store
  // for it.
  if (!edit || !edit->isEnabled()) return;
  const bool secret = DeploymentSettings::info(id).secret;
  // A key field starts empty; leaving it empty keeps the stored key (its clear button or a
  // blank entry of an address removes a stored address).
  if (secret && edit->text().trimmed().isEmpty()) return;
  QString error;
  if (!_settings.setFileValue(id, edit->text(), &error)) {
    // Under the field it is about: the top of the tab may be scrolled out of sight.
    _refused.insert(id, QStringLiteral("无法保存服务设置：") + error);
    // Puts the reason into the note. A refused address is replaced by the stored one unless its
    // field still has the focus; a refused key stays in its field.
    refresh();
    return;
  }
  _refused.remove(id);
  // The typed key must not linger in the field, and the placeholder with the masked key shows only
  // while the field is empty.
  if (secret) edit->clear();
  // Needed even if a change signal has already redrawn the tab, because the old refusal is removed
  // only after the value is stored.
  refresh();
}

void SettingsServicesTab::refresh() {
  const QString warning = _settings.warning();
  _warning->setText(warning);
  _warning->setVisible(!warning.isEmpty());
  for (const DeploymentSettingInfo& info : DeploymentSettings::catalogue()) {
    QLineEdit* edit = _fields.value(info.id);
    QLabel* note = _notes.value(info.id);
    const DeploymentSettings::Source source = _settings.source(info.id);
    const QString value = _settings.value(info.id);
    const QString env = QString::fromLatin1(info.envName);
    QString text;
    if (info.secret) {
      const QString shown = DeploymentSettings::masked(value);
      edit->setPlaceholderText(shown.isEmpty() ? QStringLiteral("未设置")
                                               : QStringLiteral("已设置 ") + shown);
    } else {
      // A field in use is left alone, or a redraw would wipe what is being typed. The text is the
      // file value, not the effective one: commit() stores whatever the field holds, so a default
      // put here would be saved as if the user had entered it. The default appears as the
      // placeholder instead.
      if (!edit->hasFocus()) edit->setText(_settings.fileValue(info.id));
      const QString builtIn = _settings.builtInValue(info.id);
      edit->setPlaceholderText(builtIn.isEmpty() ? QStringLiteral("未设置") : builtIn);
    }
    switch (source) {
      case DeploymentSettings::Source::environment:
        text = QStringLiteral("由环境变量 %1 设置").arg(env);
        // A key is left out, as this note is plain readable text.
        if (!info.secret) text += QStringLiteral("：") + value;
        break;
      case DeploymentSettings::Source::file:
        text = QStringLiteral("环境变量 %1 可覆盖此设置").arg(env);
        break;
      case DeploymentSettings::Source::builtIn:
        text = value.isEmpty() ? QStringLiteral("未设置（环境变量 %1）").arg(env)
                               : QStringLiteral("默认值（环境变量 %1 可覆盖）").arg(env);
        break;
    }
    edit->setEnabled(source != DeploymentSettings::Source::environment);
    // A refusal hides the note on the value's origin until a later commit() of that setting
    // succeeds.
    const QString refused = _refused.value(info.id);
    note->setText(refused.isEmpty() ? text : refused);
    note->setStyleSheet(
        refused.isEmpty() ? QStringLiteral("color: gray;")
                          : QStringLiteral("color: %1;").arg(QColor::fromRgba(kAmberText).name()));
  }
}

}  // namespace terrakit
