/*
 * These tests drive AccountDialog through its own widgets and compare what it shows with what the
 * scripted FakeAuth logged in auth.calls. A test usually opens the dialog with the fixture's
 * open(), fills the form, clicks, and calls settle() before it checks anything. An empty call log
 * proves that an input was refused before it reached the controller. Two tests step off this path:
 * one puts a real AuthController without a configured service behind the dialog, the other enters
 * through showAccountDialog.
 */
#include "features/account/account_dialog.h"
#include "app/features/account/fake_auth.h"
#include "app/features/legal/legal_test_support.h"
#include "core/widgets/app_message_banner.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace terrakit;
using test::FakeAuth;

namespace {

const QString kUuid = QStringLiteral("0123456789abcdef0123456789abcdef");

struct AccountDialogTest : test::WindowFixture {
  // Must stay above auth, which is constructed from parts.store; members are destroyed in reverse,
  // so the store also outlives the controller using it.
  test::AuthParts parts;
  FakeAuth auth{parts.store};
  QList<PublicDocumentType> opened;

  AccountDialog* open(AccountDialog::DeviceUuidLoader uuid = {}) {
    // The default loader returns a future that is already finished, so most tests have the device
    // id without waiting for it.
    if (!uuid) uuid = [] { return QtFuture::makeReadyFuture(kUuid); };
    auto* d = new AccountDialog(auth, context->window(), std::move(uuid));
    // Closing the dialog deletes it, which is what the QPointer guards in the tests observe. After
    // a click that may close it, the raw pointer must not be used until the guard has been
    // checked.
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Recording the requested document types takes the place of opening the documents.
    d->setDocumentOpener([this](QWidget*, PublicDocumentType t) { opened << t; });
    openAppModal(d, true);
    settle();
    return d;
  }
  static void fill(AccountDialog* d, const QString& phone, const QString& code, bool agree = true) {
    d->phoneField()->setText(phone);
    d->codeField()->setText(code);
    d->consentBox()->setChecked(agree);
  }
  // n counts from 1 while avatarButtons() counts from 0, so button 41 belongs to face(42).
  QString face(int n) const {
    QString base = auth.client().config().publicFileBaseUrl;
    // A base ending in "/files/" becomes "/files", so that adding "/face/42.png" gives
    // "/files/face/42.png" with a single slash.
    base.chop(1);  // the trailing "/"
    return base + "/face/" + QString::number(n) + ".png";
  }
  // No message and an empty message both come back as an empty string here.
  static QString banner(AccountDialog* d) { return d->message().value_or(QString()); }
};

}  // namespace

TEST_F(AccountDialogTest, WithAServiceTheFormNamesWhatSigningInGives) {
  AccountDialog* d = open();
  EXPECT_EQ(d->subtitleLabel()->text(), QStringLiteral("登录后可使用 AI 助手、反馈与导出功能。"));
  delete d;
}

TEST_F(AccountDialogTest, NothingIsSentWithoutConsent) {
  auto* d = open();
  EXPECT_EQ(d->view(), AccountDialog::View::login);
  EXPECT_EQ(d->titleLabel()->text(), "手机号登录");
  fill(d, "13812345678", "1234", false);
  d->primaryButton()->click();
  settle();
  EXPECT_EQ(banner(d), "请先阅读并同意用户服务协议和隐私政策。");
  EXPECT_EQ(d->messageTone(), AccountMessageTone::danger);
  // The code request needs consent just as the login does, so both buttons are tried before the
  // call log is checked.
  d->smsButton()->click();
  settle();
  EXPECT_EQ(banner(d), "请先阅读并同意用户服务协议和隐私政策。");
  EXPECT_TRUE(auth.calls.isEmpty());
  // The form keeps what was typed.
  EXPECT_EQ(d->phoneField()->text(), "13812345678");
  // Emits the label's signal directly with the link's target, which stands in for a mouse click on
  // that part of the text.
  d->consentLinks()->linkActivated("agreement");
  d->consentLinks()->linkActivated("privacy");
  EXPECT_EQ(opened, (QList<PublicDocumentType>{PublicDocumentType::userServiceAgreement,
                                               PublicDocumentType::privacyPolicy}));
}

TEST_F(AccountDialogTest, PhoneAndCodeAreCheckedBeforeSending) {
  auto* d = open();
  // The phones fail for different reasons: eleven digits starting with 128, ten digits, a +86
  // prefix, and twelve digits. The last row has a good phone, but its code trims to "123", which
  // is too short.
  const struct {
    QString phone;
    QString code;
    QString want;  // the banner; empty: sent
  } cases[] = {
      {"12812345678", "1234", "请输入正确的手机号。"},
      {"1381234567", "1234", "请输入正确的手机号。"},
      {"+8613812345678", "1234", "请输入正确的手机号。"},
      {"138123456789", "1234", "请输入正确的手机号。"},
      {"13812345678", " 123 ", "请输入短信验证码。"},
  };
  for (const auto& c : cases) {
    fill(d, c.phone, c.code);
    d->primaryButton()->click();
    settle();
    EXPECT_EQ(banner(d), c.want) << c.phone.toStdString();
  }
  EXPECT_TRUE(auth.calls.isEmpty());

  // Asking for a code needs only the phone, so the empty code field is no obstacle. The spaces
  // around the phone are gone in the logged call.
  fill(d, " 13812345678 ", "");
  d->smsButton()->click();
  settle();
  EXPECT_EQ(auth.calls.value(0), "sms 13812345678");
  EXPECT_EQ(banner(d), "验证码已发送。");
  EXPECT_EQ(d->messageTone(), AccountMessageTone::success);
  EXPECT_TRUE(d->smsButton()->isEnabled());  // no countdown

  // From here on the fake's sendSms answers with this error, and its text has to reach the banner
  // unchanged.
  auth.failWith = "验证码发送过于频繁。";
  d->smsButton()->click();
  settle();
  EXPECT_EQ(banner(d), "验证码发送过于频繁。");
  EXPECT_EQ(d->messageTone(), AccountMessageTone::danger);
}

TEST_F(AccountDialogTest, AnUnknownNumberTurnsIntoARegistration) {
  auto* d = open();
  // The fake's default login answer asks for registration without a message, so the banner checked
  // below is the dialog's own wording. Both fields are padded to show that they are trimmed before
  // sending.
  fill(d, " 13812345678 ", " 1234 ");
  d->primaryButton()->click();
  settle();
  EXPECT_EQ(auth.calls.value(0), "login 1234 13812345678 " + kUuid);
  EXPECT_EQ(d->view(), AccountDialog::View::registration);
  EXPECT_EQ(d->titleLabel()->text(), "完善资料");
  EXPECT_EQ(d->primaryButton()->text(), "完成注册");
  EXPECT_EQ(banner(d), "该手机号尚未注册，请完善资料。");
  EXPECT_EQ(d->messageTone(), AccountMessageTone::info);
  // The phone and code stay locked because registering sends the same pair that the login just
  // used.
  EXPECT_FALSE(d->phoneField()->isEnabled());
  EXPECT_FALSE(d->codeField()->isEnabled());
  EXPECT_FALSE(d->smsButton()->isEnabled());
  EXPECT_TRUE(d->nicknameField()->isEnabled());
  // An assertion that stops the test, since index 129 is read below and would be out of range in a
  // shorter list.
  ASSERT_EQ(d->avatarButtons().size(), 130);
  EXPECT_TRUE(d->avatarButtons()[0]->isEnabled());
  EXPECT_EQ(d->avatarButtons()[129]->accessibleName(), "头像 130");
  EXPECT_GE(d->avatarColumns(), 6);
  EXPECT_LE(d->avatarColumns(), 10);

  // One character, twenty-one characters, and three spaces that trim to nothing all fall outside
  // 2-20.
  for (const QString& nick : {QString("a"), QString(21, 'x'), QString("   ")}) {
    d->nicknameField()->setText(nick);
    d->primaryButton()->click();
    settle();
    EXPECT_EQ(banner(d), "昵称需为 2-20 个字符。") << nick.size();
  }
  // The login is still the only entry, so none of the bad nicknames led to a register call.
  EXPECT_EQ(auth.calls.size(), 1);
  // Spaces at the ends do not count: " ab " has length 2, the lower limit, and twenty characters
  // is the upper one.
  EXPECT_TRUE(AccountDialog::isValidNickname(" ab "));
  EXPECT_TRUE(AccountDialog::isValidNickname(QString(20, 'x')));

  // Taken before the click, because a successful registration closes and thereby deletes the
  // dialog, leaving d dangling.
  QPointer<AccountDialog> guard(d);
  d->nicknameField()->setText(" 小林 ");
  d->primaryButton()->click();
  settle();
  // No avatar was picked, so the first one is sent. The nickname arrives trimmed.
  EXPECT_EQ(auth.calls.value(1), "register 1234 " + face(1) + " 小林 13812345678 " + kUuid);
  EXPECT_TRUE(guard.isNull());  // closed after registering
}

TEST_F(AccountDialogTest, AChosenAvatarAndTheServiceMessageAreUsed) {
  // A message that comes with the answer replaces the dialog's default registration text.
  auth.nextLogin = AuthLoginResponse::needRegisterWith(QStringLiteral("请补充资料"));
  auto* d = open();
  fill(d, "13912345678", "123456");
  d->primaryButton()->click();
  settle();
  EXPECT_EQ(banner(d), "请补充资料");
  d->avatarButtons()[41]->click();
  EXPECT_EQ(d->selectedAvatar(), face(42));
  EXPECT_TRUE(d->avatarButtons()[41]->isChecked());
  EXPECT_FALSE(d->avatarButtons()[0]->isChecked());
  d->nicknameField()->setText("ab");
  d->primaryButton()->click();
  settle();
  // The log puts the face right before the nickname, so this one substring checks both.
  EXPECT_TRUE(auth.calls.value(1).contains("/face/42.png ab "));
}

TEST_F(AccountDialogTest, APressWhileBusyIsIgnored) {
  // The login future stays pending until loginAnswer is completed below, which keeps the dialog
  // busy for the checks in between.
  auth.holdLogin = true;
  auto* d = open();
  fill(d, "13812345678", "1234");
  d->primaryButton()->click();
  settle();
  EXPECT_TRUE(d->busy());
  EXPECT_EQ(d->primaryButton()->text(), "处理中...");
  EXPECT_FALSE(d->primaryButton()->isEnabled());
  EXPECT_FALSE(d->cancelButton()->isEnabled());
  EXPECT_FALSE(d->consentBox()->isEnabled());
  // A disabled button ignores click(), so the handlers are called directly to show that they
  // refuse by themselves while busy. The single logged call is the first login.
  d->_login();
  d->_sendSms();
  EXPECT_EQ(auth.calls.size(), 1);
  QPointer<AccountDialog> guard(d);
  AuthSession s;
  s.accessToken = "a";
  s.refreshToken = "r";
  auth.loginAnswer.complete(AuthLoginResponse::signedIn(s));
  settle();
  EXPECT_TRUE(guard.isNull());  // signed in: closed
}

TEST_F(AccountDialogTest, LoginWaitsForTheDeviceIdInsteadOfSendingNone) {
  QList<Completer<QString>> loads;
  auto* d = open([&] {
    Completer<QString> c;
    // The copy kept in the list has to share its state with this local one: completing the copy
    // later is what finishes the future returned here.
    loads << c;
    return c.future();
  });
  // The id is requested once on opening, before any button is pressed.
  ASSERT_EQ(loads.size(), 1);
  EXPECT_TRUE(d->deviceUuid().isEmpty());
  fill(d, "13812345678", "1234");
  d->primaryButton()->click();
  settle();
  EXPECT_TRUE(auth.calls.isEmpty());  // not sent with an empty id
  EXPECT_TRUE(d->busy());
  // The pending login continues on its own once the id arrives; no second click is needed.
  for (auto& c : loads) c.complete(kUuid);
  settle();
  ASSERT_EQ(auth.calls.size(), 1);
  EXPECT_EQ(auth.calls[0], "login 1234 13812345678 " + kUuid);
}

TEST_F(AccountDialogTest, ADeviceIdThatCannotBeReadStopsTheLogin) {
  // The load finishes normally but yields an empty string, which the dialog has to treat as a
  // failed read and must not send.
  auto* d = open([] { return QtFuture::makeReadyFuture(QString()); });
  fill(d, "13812345678", "1234");
  d->primaryButton()->click();
  settle();
  EXPECT_TRUE(auth.calls.isEmpty());
  EXPECT_EQ(banner(d), "设备标识读取失败，请重试。");
  EXPECT_FALSE(d->busy());
}

TEST_F(AccountDialogTest, TheSignedInViewShowsTheAccount) {
  // An eleven-digit phone keeps its first three and last four digits, so 13812345678 shows as
  // 138****5678, while the short 12345 stays whole. The avatar letter comes from the displayed
  // name, so an empty nickname gives the first character of the fallback 用户.
  const struct {
    QString nickname;
    QString phone;
    QString wantName;
    QString wantPhone;
    QString wantInitial;
  } cases[] = {
      {" 小林 ", "13812345678", "小林", "138****5678", "小"},
      {"ann", "12345", "ann", "12345", "a"},
      {"", "", "用户", "手机号未同步", "用"},
  };
  for (const auto& c : cases) {
    auth.signIn(c.nickname, c.phone);
    auto* d = open();
    EXPECT_EQ(d->view(), AccountDialog::View::signedIn);
    EXPECT_EQ(d->titleLabel()->text(), "账号信息");
    EXPECT_EQ(d->statusLabel()->text(), "已登录");
    EXPECT_EQ(d->signedInName()->text(), c.wantName);
    EXPECT_EQ(d->signedInPhone()->text(), c.wantPhone);
    EXPECT_EQ(d->signedInAvatar()->text(), c.wantInitial);
    EXPECT_EQ(d->primaryButton()->text(), "退出登录");
    // Deleted by hand so that the next round opens a new dialog on the new session.
    delete d;
  }
  auto* d = open();
  QPointer<AccountDialog> guard(d);
  d->primaryButton()->click();
  settle();
  EXPECT_EQ(auth.calls.last(), "signOut");
  // The fake logs signOut and then runs the real one, so the session has really ended here.
  EXPECT_FALSE(auth.isSignedIn());
  EXPECT_TRUE(guard.isNull());
}

TEST_F(AccountDialogTest, AvatarsAreFetchedOnlyOverHttp) {
  test::LoopbackHttpServer server;
  // With a face address that is not HTTP, the dialog keeps showing the initial.
  auth.signIn("x", "1", "file:///etc/passwd");
  auto* d = open();
  EXPECT_EQ(d->signedInAvatar()->text(), "x");
  delete d;
  auth.signIn("x", "1", server.baseUrl() + "/me.png");
  d = open();
  // The request travels over a real loopback socket, so it is polled for with a time limit instead
  // of relying on settle().
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  EXPECT_EQ(server.requests()[0].target, "/me.png");
  EXPECT_EQ(d->signedInAvatar()->text(), "x");  // 404: the initial stays
}

TEST_F(AccountDialogTest, TheRealControllerWithoutAnOriginSendsNothing) {
  MsgApiConfig empty;
  AuthController real(AuthApiClient(empty), parts.store);
  // Built by hand because open() always binds the fake controller. WA_DeleteOnClose is not set
  // here, so the test deletes the dialog itself.
  auto* d =
      new AccountDialog(real, context->window(), [] { return QtFuture::makeReadyFuture(kUuid); });
  openAppModal(d, true);
  settle();
  // Without an account service nothing needs a sign-in: the form says so rather than that
  // exporting does.
  EXPECT_EQ(d->subtitleLabel()->text(),
            QStringLiteral("尚未配置帐号服务：导出无需登录；登录前请先在 设置 → 服务 中填写"
                           "帐号服务地址。"));
  fill(d, "13812345678", "1234");
  d->smsButton()->click();
  // The refusal comes back through a future, so the banner is read only once busy() has dropped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->busy(); }, test::kHangGuardMs));
  EXPECT_EQ(banner(d), "请先配置服务地址。");
  d->primaryButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->busy(); }, test::kHangGuardMs));
  EXPECT_EQ(banner(d), "请先配置服务地址。");
  // Has to happen before the function ends, because the dialog refers to the local controller.
  delete d;
}

TEST_F(AccountDialogTest, ABarrierClickClosesTheDialogOfAnIdleController) {
  auth.signIn("x", "13812345678");
  showAccountDialog(context, auth);
  settle();
  // showAccountDialog creates the dialog itself, so the test has to look it up among the open
  // ones.
  auto dialogs = openDialogs<AccountDialog>();
  ASSERT_EQ(dialogs.size(), 1);
  QWidget* barrier = appModalBarrierOf(context->window());
  ASSERT_TRUE(barrier);
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_TRUE(openDialogs<AccountDialog>().isEmpty());  // not busy: closes
}
