// The card's lock: one format or check of a card at a time among every viewer on the machine,
// whoever runs it and in whichever network namespace. Image files standing for cards, a process of
// another user holding the lock (named in the refusal), and names planted where the lock file goes.
#include "card_hold.h"
#include "card_lock.h"
#include "fat_image_support.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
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

// The holder's words in a refusal: "process N of user NAME".
std::string holder(pid_t pid, const std::string& user) {
    return "process " + std::to_string(pid) + " of user " + user;
}

// A process that takes what run says (in its own network namespace when asked), says on the pipe
// whether it could ('1', '0', or 'n' when it could not enter a namespace of its own), and waits to
// be killed with what it took.
template <class Run> pid_t run_in_other_process(bool own_network, int* answer, Run run) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char said = 'n';
        if (!own_network || ::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0)
            said = run() ? '1' : '0';
        // Ends with the test, however the test ends (set after any change of user, which clears it).
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            ::_exit(4);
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

// The tests' second user (trevik-test-b), who squats the card's lock.
const passwd* squatter() {
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    EXPECT_TRUE(user) << problem;
    return user;
}

// Becomes uid/gid in a forked child (root only); false when that fails.
bool become(uid_t uid, gid_t gid) {
    return ::getuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
}

// The card's lock file, as every viewer names it.
fs::path lock_file_of(const fs::path& device) {
    return card::card_lock_folder() / card::card_lock_file_name(device);
}

// A card image every user can look at (the lock is named after its inode).
fs::path open_card(const card_test::TempFolder& folder, const std::string& name) {
    fs::permissions(folder.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path image = folder.path / name;
    std::ofstream(image).close();
    return image;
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
        // The other user's viewer keeps the card: this one is refused, on either route, and told
        // whose process keeps it (the socket's owner, which the kernel tells every user).
        int said = 0;
        const pid_t other = lock_in_other_process(name, uid, gid, &said);
        ASSERT_GT(other, 0);
        EXPECT_EQ(said, '1');
        const card::CardLock refused = card::lock_card(image);
        EXPECT_TRUE(refused.in_use);
        const passwd* user = ::getpwuid(uid);
        ASSERT_TRUE(user);
        EXPECT_EQ(refused.error, uid == ::getuid() ? card::card_in_use_reason()
                                                   : card::card_in_use_reason(holder(other, user->pw_name)));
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

// A viewer in a network namespace of its own (a sandbox without network) sees no abstract socket of
// another namespace: the lock file all namespaces share keeps the card apart all the same, whichever
// side keeps it first.
TEST(CardLock, ACardIsKeptApartAcrossNetworkNamespaces) {
    card_test::TempFolder folder;
    const fs::path image = open_card(folder, "card.img");
    {
        std::optional<card::CardLock> mine = card::lock_card(image);
        ASSERT_TRUE(mine->held()) << mine->error;
        int said = 0;
        std::string error;
        const pid_t other = run_in_other_process(true, &said, [&] {
            const card::CardLock theirs = card::lock_card(image);
            return theirs.held() || !theirs.in_use || theirs.error != card::card_in_use_reason();
        });
        ASSERT_GT(other, 0);
        end_process(other);
        ASSERT_NE(said, 'n') << "no network namespace of its own for the other viewer";
        EXPECT_EQ(said, '0') << "the other namespace's viewer took the card, or was not told it is in use";
        mine.reset();
    }
    // The other namespace keeps it: this viewer, and its hold, are refused.
    int said = 0;
    const pid_t other = run_in_other_process(true, &said, [&] {
        static std::optional<card::CardLock> theirs;
        theirs = card::lock_card(image);
        return theirs->held();
    });
    ASSERT_GT(other, 0);
    ASSERT_EQ(said, '1');
    const card::CardLock refused = card::lock_card(image);
    EXPECT_FALSE(refused.held());
    EXPECT_TRUE(refused.in_use);
    EXPECT_EQ(refused.error, card::card_in_use_reason());
    EXPECT_TRUE(card::hold_card(image).in_use);
    end_process(other);
    EXPECT_TRUE(card::lock_card(image).held());
}

// Another user's process that locks the card's lock file (as their viewer in another namespace
// would, or as a squatter) keeps the card: the refusal names their process and them. The lock file a
// viewer made is readable by all whatever its umask, and is gone once it lets the card go.
TEST(CardLock, AnotherUsersLockFileIsNamedInTheRefusal) {
    if (::getuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    const passwd* other_user = squatter();
    ASSERT_TRUE(other_user);
    const uid_t uid = other_user->pw_uid;
    const gid_t gid = other_user->pw_gid;
    card_test::TempFolder folder;
    const fs::path image = open_card(folder, "card.img");
    const fs::path file = lock_file_of(image);
    {
        const mode_t old_mask = ::umask(077);
        std::optional<card::CardLock> mine = card::lock_card(image);
        ::umask(old_mask);
        ASSERT_TRUE(mine->held()) << mine->error;
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        mine.reset();
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
    }
    int said = 0;
    const pid_t other = run_in_other_process(false, &said, [&] {
        if (!become(uid, gid))
            return false;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_GT(other, 0);
    ASSERT_EQ(said, '1');
    const card::CardLock refused = card::lock_card(image);
    EXPECT_FALSE(refused.held());
    EXPECT_TRUE(refused.in_use);
    EXPECT_EQ(refused.error, card::card_in_use_reason(holder(other, "trevik-test-b")));
    const card::CardHold hold = card::hold_card(image);
    EXPECT_TRUE(hold.in_use);
    EXPECT_EQ(hold.error, refused.error);
    end_process(other);
    // Their file is theirs: this viewer locks it, and leaves it there.
    {
        std::optional<card::CardLock> mine = card::lock_card(image);
        ASSERT_TRUE(mine->held()) << mine->error;
        mine.reset();
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);
    }
    fs::remove(file);
}

// What another user plants at the lock file's name is never followed, opened for writing nor
// changed: a link (to a file of the user's), a FIFO, or a file the user cannot read keeps the card
// from them, refused with its owner named, and the card is left alone; root reads an unreadable
// file and locks it.
TEST(CardLock, ANamePlantedWhereTheLockFileGoesIsNeverFollowed) {
    if (::getuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    const passwd* other_user = squatter();
    ASSERT_TRUE(other_user);
    const uid_t squatter_uid = other_user->pw_uid;
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(user) << problem;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    card_test::TempFolder folder;
    const fs::path image = open_card(folder, "card.img");
    const fs::path file = lock_file_of(image);
    // The file the link points to: the user's own, which nobody else may read.
    const fs::path target = folder.path / "private";
    { std::ofstream(target) << "mine"; }
    ASSERT_EQ(::chown(target.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    struct Plant {
        const char* what;
        const char* told;       // in the refusal
        bool root_refused;      // root cannot lock it either
    };
    const Plant plants[] = {{"link", "is a link, made by user trevik-test-b", true},
                            {"fifo", "is no plain file, made by user trevik-test-b", true},
                            {"unreadable", "is a file this user cannot read, made by user trevik-test-b", false}};
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        const std::string kind = plant.what;
        if (kind == "link") {
            ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
        } else if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            std::ofstream(file).close();
        }
        ASSERT_EQ(::lchown(file.c_str(), squatter_uid, other_user->pw_gid), 0);
        if (kind != "link") {
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        }
        // The user's viewer: refused, told whose the name is.
        int said = 0;
        const pid_t other = run_in_other_process(false, &said, [&] {
            if (!become(uid, gid))
                return false;
            const card::CardLock lock = card::lock_card(image);
            return !lock.held() && lock.in_use && lock.error.find(plant.told) != std::string::npos &&
                   lock.error.find(file.string()) != std::string::npos;
        });
        ASSERT_GT(other, 0);
        end_process(other);
        EXPECT_EQ(said, '1') << "the user's viewer was not refused with the name's owner";
        // Root.
        {
            const card::CardLock lock = card::lock_card(image);
            EXPECT_EQ(lock.held(), !plant.root_refused) << lock.error;
            if (plant.root_refused) {
                EXPECT_NE(lock.error.find(plant.told), std::string::npos) << lock.error;
            }
        }
        // Nothing followed or changed: the target as it was, and no lock left on it.
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, uid);
        std::ifstream in(target);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "mine");
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, squatter_uid);
        ::unlink(file.c_str());
    }
}
