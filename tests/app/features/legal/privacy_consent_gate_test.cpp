/*
 * Drives a PrivacyConsentGate in the fixture's window and checks how each choice moves it between
 * the consent notice and the home page. The fixture hands the gate callbacks that store the
 * choice, quit and build the home, and each leaves a trace that the tests compare. A test sets how
 * the write ends before it clicks, then calls settle(), because the gate learns the outcome from a
 * future. The home builder also captures the withdraw operation, which the withdrawal tests call
 * in the home's place.
 */
#include "features/legal/privacy_consent_gate.h"
#include "app/features/legal/legal_test_support.h"
#include "core/async/when_finished.h"
#include "core/widgets/app_message_banner.h"

#include <QLabel>
#include <QPushButton>

using namespace terrakit;

namespace {

struct GateTest : test::WindowFixture {
  enum class Store { ok, fail, hold };
  // Read at each write, so a test can let one attempt fail and the next succeed on the same gate.
  Store store = Store::ok;
  QList<bool> stored;
  // With `hold` the write stays open until the test completes this, which makes the busy state
  // observable.
  Completer<void> held;
  int exits = 0;
  QList<PublicDocumentType> opened;
  // Filled only when the gate builds the home, so it is still empty on a gate that shows the
  // notice.
  PrivacyConsentGate::WithdrawOp withdraw;

  PrivacyConsentGate* make(bool accepted) {
    auto* gate = new PrivacyConsentGate(
        accepted,
        [this](bool v) -> QFuture<void> {
          // Recorded before the outcome is chosen, so failed attempts count too: a failure and
          // then a success leave {true, true}.
          stored << v;
          if (store == Store::fail)
            return QtFuture::makeExceptionalFuture(
                std::make_exception_ptr(std::runtime_error("disk full")));
          if (store == Store::hold) return held.future();
          return QtFuture::makeReadyFuture();
        },
        [this] {
          ++exits;
          return QtFuture::makeReadyFuture();
        },
        [this](PrivacyConsentGate::WithdrawOp w) -> QWidget* {
          withdraw = std::move(w);
          auto* home = new QWidget;
          home->setObjectName("home");
          return home;
        });
    // A tile click now records the type and opens no dialog.
    gate->setDocumentOpener([this](QWidget*, PublicDocumentType t) { opened << t; });
    scope->setChild(gate);
    settle();
    return gate;
  }
  static bool homeShown(PrivacyConsentGate* g) {
    // There is no home page before consent, so the pointer is tested first.
    return g->homePage() && g->homePage()->isVisible();
  }
  static bool consentShown(PrivacyConsentGate* g) { return g->consentPage()->isVisible(); }
};

}  // namespace

TEST_F(GateTest, StartsOnTheStoredChoice) {
  auto* gate = make(false);
  EXPECT_TRUE(consentShown(gate));
  EXPECT_EQ(gate->homePage(), nullptr);
  auto* home = make(true);
  EXPECT_TRUE(homeShown(home));
  EXPECT_TRUE(stored.isEmpty());
}

TEST_F(GateTest, AgreeingStoresOnceAndBuildsTheHome) {
  store = Store::hold;
  auto* gate = make(false);
  gate->acceptButton()->click();
  EXPECT_TRUE(gate->busy());
  EXPECT_EQ(gate->acceptButton()->text(), "处理中...");
  EXPECT_FALSE(gate->acceptButton()->isEnabled());
  EXPECT_FALSE(gate->declineButton()->isEnabled());
  EXPECT_FALSE(gate->privacyTile()->isEnabled());
  // The disabled button would swallow a click, so the methods are called directly: the gate itself
  // must refuse while a write is running.
  gate->_accept();  // a second quick press
  gate->_openDocument(PublicDocumentType::privacyPolicy);
  EXPECT_EQ(stored, QList<bool>{true});
  EXPECT_TRUE(opened.isEmpty());
  held.complete();
  settle();
  EXPECT_TRUE(gate->accepted());
  EXPECT_TRUE(homeShown(gate));
  EXPECT_EQ(stored, QList<bool>{true});
  EXPECT_EQ(exits, 0);
}

TEST_F(GateTest, AFailedWriteKeepsTheNoticeUsable) {
  store = Store::fail;
  auto* gate = make(false);
  gate->acceptButton()->click();
  settle();
  EXPECT_FALSE(gate->accepted());
  EXPECT_EQ(gate->error(), "同意状态保存失败，请重试。");
  EXPECT_TRUE(gate->acceptButton()->isEnabled());
  EXPECT_TRUE(gate->declineButton()->isEnabled());
  EXPECT_EQ(gate->acceptButton()->text(), "同意并继续");
  store = Store::ok;
  gate->acceptButton()->click();
  settle();
  EXPECT_TRUE(gate->accepted());
  EXPECT_EQ(stored, (QList<bool>{true, true}));
  EXPECT_FALSE(gate->error());
}

TEST_F(GateTest, DecliningQuitsWithoutStoring) {
  auto* gate = make(false);
  gate->privacyTile()->click();
  gate->agreementTile()->click();
  EXPECT_EQ(opened, (QList<PublicDocumentType>{PublicDocumentType::privacyPolicy,
                                               PublicDocumentType::userServiceAgreement}));
  gate->declineButton()->click();
  settle();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(stored.isEmpty());
  EXPECT_FALSE(gate->accepted());
}

TEST_F(GateTest, NarrowWindowsStackTheButtons) {
  auto* gate = make(false);
  showAt(QSize(599, 800));
  EXPECT_TRUE(gate->isCompact());
  EXPECT_FALSE(gate->shieldIcon()->isVisible());
  // Both corners are mapped into the gate, so they compare in one coordinate system whatever
  // widgets lie between.
  const QPoint accept = gate->acceptButton()->mapTo(gate, QPoint(0, 0));
  const QPoint decline = gate->declineButton()->mapTo(gate, QPoint(0, 0));
  EXPECT_LT(accept.y(), decline.y());
  showAt(QSize(1000, 800));
  EXPECT_FALSE(gate->isCompact());
  EXPECT_TRUE(gate->shieldIcon()->isVisible());
  const QPoint a2 = gate->acceptButton()->mapTo(gate, QPoint(0, 0));
  const QPoint d2 = gate->declineButton()->mapTo(gate, QPoint(0, 0));
  EXPECT_EQ(a2.y(), d2.y());
  // Side by side, the accept button is on the right; stacked, it is on top.
  EXPECT_GT(a2.x(), d2.x());
}

TEST_F(GateTest, WithdrawingStoresFalseShowsTheNoticeAndQuits) {
  auto* gate = make(true);
  ASSERT_TRUE(withdraw);
  // A QPointer turns null when its widget is deleted, so the test can ask afterwards whether the
  // home was destroyed.
  QPointer<QWidget> home = gate->homePage();
  auto done = withdraw();
  settle();
  EXPECT_TRUE(done.isFinished());
  EXPECT_EQ(stored, QList<bool>{false});
  EXPECT_FALSE(gate->accepted());
  EXPECT_TRUE(consentShown(gate));
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(home.isNull());  // torn down
}

TEST_F(GateTest, AFailedWithdrawalKeepsTheHomeWithABanner) {
  store = Store::fail;
  auto* gate = make(true);
  withdraw();
  settle();
  EXPECT_TRUE(gate->accepted());
  EXPECT_TRUE(homeShown(gate));
  EXPECT_EQ(exits, 0);
  ASSERT_TRUE(gate->withdrawBanner());
  EXPECT_EQ(gate->withdrawBanner()->messageLabel()->text(), "撤回失败，请重试。");
  ASSERT_TRUE(gate->withdrawBanner()->actionButton());
  EXPECT_EQ(gate->withdrawBanner()->actionButton()->text(), "关闭");
  EXPECT_LE(gate->withdrawBanner()->width(), 620);
  gate->withdrawBanner()->actionButton()->click();
  // Closing the banner must clear the error along with it, while consent stays as it was.
  settle();
  EXPECT_FALSE(gate->withdrawError());
  EXPECT_FALSE(gate->withdrawBanner());
}
