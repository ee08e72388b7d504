// The card's lock: one format or check of a card at a time among every viewer on the machine,
// whoever runs it. Image files standing for cards, and a process of another user holding the lock.
#include "card_hold.h"
#include "card_lock.h"
#include "fat_image_support.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A process of uid/gid that binds the lock's name as a viewer does, says on the pipe whether it
// could ('1' or '0'), and waits to be killed. Only calls that are safe after fork.
pid_t lock_in_other_process(const std::string& name, uid_t uid, gid_t gid, int* answer) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const char said =
            fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? '1' : '0';
        if (::write(fds[1], &said, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    char said = 0;
    *answer = pid > 0 && ::read(fds[0], &said, 1) == 1 ? said : -1;
    ::close(fds[0]);
    return pid;
}

// Two empty image files standing for two cards, and a link to the first.
struct TwoCards {
    fs::path image;
    fs::path other;
    fs::path link;
};

TwoCards two_cards(const fs::path& folder) {
    TwoCards cards{folder / "card.img", folder / "other.img", folder / "link.img"};
    std::ofstream(cards.image).close();
    std::ofstream(cards.other).close();
    fs::create_symlink(cards.image, cards.link);
    return cards;
}

void end_process(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

// The name follows the card, not the path it is reached by: a link to an image file names the
// same card; another image another; a block device is named after its device number.
TEST(CardLock, TheNameFollowsTheCardNotItsPath) {
    card_test::TempFolder folder;
    const TwoCards cards = two_cards(folder.path);
    const fs::path& image = cards.image;
    const fs::path& other = cards.other;
    fs::create_hard_link(image, folder.path / "hard.img");
    const std::string name = card::card_lock_name(image);
    EXPECT_EQ(card::card_lock_name(cards.link), name);
    EXPECT_EQ(card::card_lock_name(folder.path / "hard.img"), name);
    EXPECT_NE(card::card_lock_name(other), name);
    // A device the service knows and this process cannot look at: by its path.
    EXPECT_EQ(card::card_lock_name("/dev/no-such-card"), card::card_lock_name("/dev/no-such-card"));
    EXPECT_NE(card::card_lock_name("/dev/no-such-card"), card::card_lock_name("/dev/no-such-card-2"));
    // A block device (the loop devices the disk tests use).
    std::optional<fs::path> block;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/dev", ec))
        if (!block && e.is_block_file(ec))
            block = e.path();
    ASSERT_TRUE(block) << "no block device in /dev";
    struct stat st {};
    ASSERT_EQ(::stat(block->c_str(), &st), 0);
    fs::create_symlink(*block, folder.path / "device-link");
    EXPECT_EQ(card::card_lock_name(*block), "trevik-card-lock/block/" + std::to_string(::major(st.st_rdev)) +
                                                ":" + std::to_string(::minor(st.st_rdev)));
    EXPECT_EQ(card::card_lock_name(folder.path / "device-link"), card::card_lock_name(*block));
}

// One lock of a card at a time, in this process too (the format page and the check page of one
// viewer); another card's lock is another; the card is free again once the lock goes.
TEST(CardLock, OneCardIsKeptOnceUntilItsLockGoes) {
    card_test::TempFolder folder;
    const TwoCards cards = two_cards(folder.path);
    const fs::path& image = cards.image;
    const fs::path& other = cards.other;
    std::optional<card::CardLock> first = card::lock_card(image);
    ASSERT_TRUE(first->held()) << first->error;
    for (const fs::path& again : {image, cards.link}) {
        const card::CardLock second = card::lock_card(again);
        EXPECT_FALSE(second.held()) << again;
        EXPECT_TRUE(second.in_use) << again;
        EXPECT_EQ(second.error, card::card_in_use_reason());
        // The direct route's hold takes it too.
        const card::CardHold hold = card::hold_card(again);
        EXPECT_FALSE(hold.held());
        EXPECT_TRUE(hold.in_use);
        EXPECT_EQ(hold.error, card::card_in_use_reason());
    }
    EXPECT_TRUE(card::lock_card(other).held());
    first.reset();
    EXPECT_TRUE(card::lock_card(image).held());
    EXPECT_TRUE(card::hold_card(image).held());
}

// Any user takes the lock, and it keeps the card from every other user (root included) until the
// process that took it ends, however it ends (killed here): the kernel lets the name go.
TEST(CardLock, AnotherUsersLockKeepsTheCardUntilTheirProcessEnds) {
    card_test::TempFolder folder;
    const fs::path image = folder.path / "card.img";
    std::ofstream(image).close();
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (uid == 0) {
        std::string problem;
        const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
        ASSERT_TRUE(user) << problem;
        uid = user->pw_uid;
        gid = user->pw_gid;
    }
    const std::string name = card::card_lock_name(image);
    {
        // The other user's viewer keeps the card: this one is refused, on either route.
        int said = 0;
        const pid_t other = lock_in_other_process(name, uid, gid, &said);
        ASSERT_GT(other, 0);
        EXPECT_EQ(said, '1');
        const card::CardLock refused = card::lock_card(image);
        EXPECT_TRUE(refused.in_use);
        EXPECT_EQ(refused.error, card::card_in_use_reason());
        EXPECT_TRUE(card::hold_card(image).in_use);
        end_process(other);
    }
    // Killed, its lock is gone.
    std::optional<card::CardLock> mine = card::lock_card(image);
    ASSERT_TRUE(mine->held()) << mine->error;
    {
        // This viewer keeps it: the other user's is refused.
        int said = 0;
        const pid_t other = lock_in_other_process(name, uid, gid, &said);
        ASSERT_GT(other, 0);
        EXPECT_EQ(said, '0');
        end_process(other);
    }
}
