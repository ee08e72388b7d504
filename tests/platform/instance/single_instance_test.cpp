#include "platform/instance/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <sys/stat.h>

using plat::SingleInstance;

namespace {

class SingleInstanceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "plat_instance_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("TREVIK_INSTANCE_DIR", dir_.path().toUtf8());
    }
    void TearDown() override { qunsetenv("TREVIK_INSTANCE_DIR"); }
    QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, SecondAcquireInTheSameSessionIsSecondary) {
    SingleInstance first("Tarsel Bendro");
    ASSERT_EQ(first.acquire(), SingleInstance::State::Primary) << first.error().toStdString();
    SingleInstance second("Tarsel Bendro");
    EXPECT_EQ(second.acquire(), SingleInstance::State::Secondary);
    SingleInstance other("Another Model");
    EXPECT_EQ(other.acquire(), SingleInstance::State::Primary);
    EXPECT_TRUE(first.lock_path().startsWith(dir_.path()));
    EXPECT_FALSE(first.lock_path().contains(' '));
}

TEST_F(SingleInstanceTest, LockIsFreedWithTheInstance) {
    {
        SingleInstance first("Tarsel Bendro");
        ASSERT_EQ(first.acquire(), SingleInstance::State::Primary);
    }
    SingleInstance again("Tarsel Bendro");
    EXPECT_EQ(again.acquire(), SingleInstance::State::Primary);
}

TEST_F(SingleInstanceTest, SecondaryAsksThePrimaryToRaise) {
    std::atomic<int> raises{0};
    std::promise<std::string> socket_path;
    QEventLoop* loop = nullptr;
    std::promise<QEventLoop*> loop_ready;
    // The primary answers on a thread of its own, as the running viewer answers on its GUI thread.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance primary("Tarsel Bendro");
        bool ok = primary.acquire() == SingleInstance::State::Primary;
        primary.set_command_handler([&](const QString& c) {
            if (c == "raise")
                ++raises;
        });
        socket_path.set_value(ok ? primary.socket_path().toStdString() : std::string());
        QEventLoop l;
        loop_ready.set_value(&l);
        l.exec();
    }));
    thread->start();
    std::string path = socket_path.get_future().get();
    loop = loop_ready.get_future().get();
    ASSERT_FALSE(path.empty());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the same user may connect";

    SingleInstance second("Tarsel Bendro");
    ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary);
    EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
    EXPECT_EQ(raises.load(), 1);

    QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    thread->wait();
}

TEST_F(SingleInstanceTest, SendWithoutAPrimaryGivesUp) {
    SingleInstance lonely("Nobody Listens");
    EXPECT_FALSE(lonely.send_command("raise", 300));
    EXPECT_FALSE(lonely.error().isEmpty());
}

} // namespace
