// Registry stand-in: the text form, key rules, scripts and atomic updates.
#include "platform/com/registrar.h"
#include "platform/com/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

using namespace plat;

// Every path segment is compared ignoring case, and a key keeps the spelling it was first created
// with. The second set_value reaches "{ABC}" through "{abc}", so subkeys reports the first
// spelling.
TEST(RegistryTree, KeysAndValuesAreMatchedWithoutRegardToCase) {
    RegistryTree t;
    ASSERT_TRUE(t.set_value("CLSID\\{ABC}\\InprocServer32", "", RegValue::string("/x.so")));
    ASSERT_TRUE(t.set_value("clsid\\{abc}\\inprocserver32", "ThreadingModel", RegValue::string("Apartment")));
    EXPECT_EQ(t.value("Clsid\\{ABC}\\INPROCSERVER32", "threadingmodel")->text, "Apartment");
    EXPECT_EQ(t.subkeys("CLSID"), std::vector<std::string>{"{ABC}"});
    // A doubled backslash makes an empty segment, which is refused, just as an empty key path is
    // on the next line.
    EXPECT_FALSE(t.create_key("A\\\\B"));
    EXPECT_FALSE(t.set_value("", "x", RegValue::number(1)));
    // delete_tree removes the named key and everything under it but leaves the parent CLSID in
    // place.
    EXPECT_TRUE(t.delete_tree("CLSID\\{abc}"));
    EXPECT_FALSE(t.key_exists("CLSID\\{ABC}\\InprocServer32"));
    EXPECT_TRUE(t.key_exists("CLSID"));
}

// A is never set on its own, yet it appears as [A], with parents written before children. The
// default value is written as @, and quotes, backslashes and newlines inside a string are escaped.
// A number is written as dword: with lowercase hex.
TEST(RegistryTree, TextRoundTripsEveryKindOfValue) {
    RegistryTree t;
    t.set_value("A\\B", "", RegValue::string("with \"quotes\" and \\ back\nslash"));
    t.set_value("A\\B", "n", RegValue::number(0xDEADBEEF));
    // A key with no values still gets its own line, so it survives the round trip.
    t.create_key("A\\Empty");
    const std::string text = t.to_text("title");
    EXPECT_EQ(text,
              "; title\n[A]\n[A\\B]\n@=\"with \\\"quotes\\\" and \\\\ back\\nslash\"\n\"n\"=dword:deadbeef\n"
              "[A\\Empty]\n");
    // from_text must rebuild a tree equal to the one written, the empty key included.
    EXPECT_EQ(RegistryTree::from_text(text), t);
}

// Each line is read on its own: CRLF endings are accepted, and a line that is neither a key nor a
// value is dropped without ending the parse.
TEST(RegistryTree, DamagedLinesAreSkippedAndTheRestKept) {
    const auto t = RegistryTree::from_text("[Good]\n@=\"1\"\ngarbage line\n\"v\"=dword:xyz\n[\n\"w\"=\"2\"\n"
                                           "[Also\\Good]\r\n\"x\"=\"3\"\r\n");
    EXPECT_EQ(t.value("Good", "")->text, "1");
    // A dword with no hex digits is dropped rather than stored with some number.
    EXPECT_FALSE(t.value("Good", "v"));
    EXPECT_FALSE(t.value("Good", "w")) << "values after an unreadable key line belong to no key";
    EXPECT_EQ(t.value("Also\\Good", "x")->text, "3");
}

TEST(Registrar, ForceRemoveReplacesAKeyWholeAndNoRemoveKeepsIt) {
    RegistryTree t;
    t.set_value("Root\\Target\\Old", "", RegValue::string("stale"));
    t.set_value("Root\\Sibling", "", RegValue::string("kept"));
    // NoRemove keeps Root when unregistering. ForceRemove deletes Target with all it holds before
    // writing it again. val sets a named value on the enclosing key, and a bare name opens a
    // subkey; d gives a number and s a string.
    const char* script =
        "HKCR { NoRemove Root { ForceRemove Target = s '%V%' { val Num = d 7 Sub = s 'x' } } }";
    // The replacement for %V% holds an apostrophe, and the check below shows it lands in the value
    // as written even though the script quotes strings with apostrophes.
    const RegistrarReplacements r{{"V", "it's"}};
    ASSERT_EQ(apply_registry_script(t, script, r, true), S_OK);
    // Old existed before registration, so its absence shows ForceRemove cleared Target first.
    EXPECT_FALSE(t.key_exists("Root\\Target\\Old"));
    EXPECT_EQ(t.value("Root\\Target", "")->text, "it's");
    EXPECT_EQ(t.value("Root\\Target", "Num")->dword, 7u);
    EXPECT_EQ(t.value("Root\\Target\\Sub", "")->text, "x");
    // Passing false unregisters with the same script: Target goes, Root stays because of NoRemove,
    // and Sibling, which the script never names, is untouched.
    ASSERT_EQ(apply_registry_script(t, script, r, false), S_OK);
    EXPECT_TRUE(t.key_exists("Root"));
    EXPECT_FALSE(t.key_exists("Root\\Target"));
    EXPECT_TRUE(t.key_exists("Root\\Sibling"));
}

// The scripts have, in turn: a missing closing brace, an HKLM block, an unknown value type q, a
// replacement with no entry, a value outside any key, and an unclosed quote. Each must fail.
TEST(Registrar, ABadScriptChangesNothing) {
    RegistryTree t;
    t.set_value("Keep", "", RegValue::string("1"));
    const RegistryTree before = t;
    for (const char* bad :
         {"HKCR { A = s 'x' ", "HKLM { A }", "HKCR { A = q 'x' }", "HKCR { A = s '%MISSING%' }",
          "HKCR { val X = s 'y' }", "HKCR { A = s 'unterminated }"})
        EXPECT_NE(apply_registry_script(t, bad, {}, true), S_OK) << bad;
    // The copy taken beforehand shows that no failing script leaves even a partial change behind.
    EXPECT_EQ(t, before);
}

class RegistryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Each process gets its own folder under the system temp directory, named by pid, so test
        // binaries running side by side do not share registry files.
        m_dir = std::filesystem::temp_directory_path() / ("registry-files-" + std::to_string(::getpid()));
        // Leftovers from an earlier run are removed. The registry folder is then pointed at a
        // child that does not exist yet, so every test also covers the registry code creating it.
        std::filesystem::remove_all(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", (m_dir / "nested").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
};

// registry_file puts each scope in its own .reg file inside the configured folder.
TEST_F(RegistryFiles, ScopesAreSeparateFilesAndTheUserScopeIsReadFirst) {
    EXPECT_EQ(registry_file(RegScope::machine), m_dir / "nested" / "machine.reg");
    EXPECT_EQ(registry_file(RegScope::user), m_dir / "nested" / "user.reg");
    // set writes the same text to K and M in one update and hands back the update's result.
    auto set = [](RegScope s, const char* text) {
        return registry_update(s, [&](RegistryTree& t) {
            t.set_value("K", "", RegValue::string(text));
            t.set_value("M", "", RegValue::string(text));
            return S_OK;
        });
    };
    ASSERT_EQ(set(RegScope::machine, "machine"), S_OK);
    // Only the machine file holds K at this point, so the machine text is found.
    EXPECT_EQ(registry_query_classes("K", "")->text, "machine");
    ASSERT_EQ(set(RegScope::user, "user"), S_OK);
    // The user scope is read before the machine scope, so once both hold K the user text wins. The
    // lookup ignores case, hence "k".
    EXPECT_EQ(registry_query_classes("k", "")->text, "user");
    // A key in neither scope gives an empty result.
    EXPECT_FALSE(registry_query_classes("Nothing", ""));
}

TEST_F(RegistryFiles, AFailedChangeWritesNothing) {
    ASSERT_EQ(registry_update(RegScope::machine,
                              [](RegistryTree& t) {
                                  t.set_value("A", "", RegValue::string("1"));
                                  return S_OK;
                              }),
              S_OK);
    const auto file = registry_file(RegScope::machine);
    // The first update created the file, and its write time is the mark the failing update must
    // leave alone.
    const auto before = std::filesystem::last_write_time(file);
    // The callback's E_FAIL is passed back and B is discarded. The file keeps its write time, and
    // a fresh load does not see B.
    EXPECT_EQ(registry_update(RegScope::machine,
                              [](RegistryTree& t) {
                                  t.set_value("B", "", RegValue::string("2"));
                                  return E_FAIL;
                              }),
              E_FAIL);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    EXPECT_FALSE(registry_load(RegScope::machine)->key_exists("B"));
}

// Four threads each make 25 updates, each on its own key W<w>\<i>. Each update reads, changes and
// writes the whole file, so two unserialized updates would lose one key. Finding 25 subkeys under
// every W<w> shows none was lost.
TEST_F(RegistryFiles, ConcurrentUpdatesLoseNoRecord) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 25; ++i)
                registry_update(RegScope::machine, [&](RegistryTree& t) {
                    t.set_value("W" + std::to_string(w) + "\\" + std::to_string(i), "", RegValue::number(1));
                    return S_OK;
                });
        });
    for (auto& t : writers)
        t.join();
    auto tree = registry_load(RegScope::machine);
    ASSERT_TRUE(tree);
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(tree->subkeys("W" + std::to_string(w)).size(), 25u);
    // After all the writes, only the scope files and their lock files may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "nested"))
        EXPECT_TRUE(entry.path().extension() == ".reg" || entry.path().extension() == ".lock")
            << "no temporary file is left behind: " << entry.path();
}

// A scope whose file cannot be written (a read-only home): updates hold for this process, which sees
// them on every read and is told why they are not saved; once the file can be written, the next
// update saves them all.
enum class Unwritable {
    FolderUnderAFile, // the registry folder cannot be made
    FileIsAFolder,    // the folder is there, the file cannot replace what stands in its place
    NoHome,           // no folder of the user's own at all
};

struct UnwritableCase {
    const char* name;
    Unwritable kind;
    const char* reason; // a part of the reason the process is given
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

// Saves HOME and XDG_CONFIG_HOME, which the NoHome case unsets. TearDown puts back each one that
// was set at the start.
class UnwritableRegistry : public RegistryFiles, public ::testing::WithParamInterface<UnwritableCase> {
protected:
    void SetUp() override {
        RegistryFiles::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(name))
                m_saved.emplace_back(name, v);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        RegistryFiles::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_P(UnwritableRegistry, UpdatesHoldForThisProcessAndAreSavedOnceTheyCanBe) {
    const UnwritableCase& c = GetParam();
    const std::filesystem::path folder = m_dir / "nested";
    // Each case makes the machine file impossible to write in its own way: a plain file where the
    // folder belongs, a folder where machine.reg belongs, or no folder variable and no home to
    // derive one from.
    switch (c.kind) {
    case Unwritable::FolderUnderAFile:
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "nested") << "a file";
        break;
    case Unwritable::FileIsAFolder:
        std::filesystem::create_directories(folder / "machine.reg" / "inside");
        break;
    case Unwritable::NoHome:
        ::unsetenv("TREVIK_REGISTRY_DIR");
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        break;
    }
    // set stores the key with its own name as default text, and result decides whether the
    // callback accepts the change.
    auto set = [](const char* key, HRESULT result) {
        return registry_update(RegScope::machine, [&](RegistryTree& t) {
            t.set_value(key, "", RegValue::string(key));
            return result;
        });
    };
    // S_FALSE means the change was accepted but held only in this process. B on top of A shows
    // that held changes add up.
    ASSERT_EQ(set("A", S_OK), S_FALSE);
    ASSERT_EQ(set("B", S_OK), S_FALSE);
    // A refused change is still dropped whole, even while nothing can be saved.
    EXPECT_EQ(set("Refused", E_FAIL), E_FAIL);
    const auto reason = registry_unsaved_reason(RegScope::machine);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
    // Only the scope that failed reports a reason.
    EXPECT_FALSE(registry_unsaved_reason(RegScope::user)) << "the other scope is saved as it was";
    auto tree = registry_load(RegScope::machine);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->value("A", "")->text, "A");
    EXPECT_EQ(tree->value("B", "")->text, "B");
    EXPECT_FALSE(tree->key_exists("Refused"));
    // The classes lookup, which ignores case, also sees the held value B.
    EXPECT_EQ(registry_query_classes("b", "")->text, "B");

    if (c.kind == Unwritable::NoHome)
        return; // nothing to make writable
    // With the obstacle gone, the folder is absent or lacks machine.reg, so the next update can
    // create what it needs.
    std::filesystem::remove_all(c.kind == Unwritable::FolderUnderAFile ? m_dir / "nested"
                                                                       : folder / "machine.reg");
    // This update returns S_OK and writes A and B, held until now, together with C under the
    // machine-scope header. The refused key never reaches the file.
    ASSERT_EQ(set("C", S_OK), S_OK);
    EXPECT_FALSE(registry_unsaved_reason(RegScope::machine));
    std::ifstream in(folder / "machine.reg");
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "; COM class registrations, machine scope\n[A]\n@=\"A\"\n[B]\n@=\"B\"\n[C]\n@=\"C\"\n");
}

// The third field is text each reason must contain, and the lambda turns each case's name into the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableRegistry,
    ::testing::Values(UnwritableCase{"folder_under_a_file", Unwritable::FolderUnderAFile, "nested"},
                      UnwritableCase{"file_is_a_folder", Unwritable::FileIsAFolder, "machine.reg"},
                      UnwritableCase{"no_home", Unwritable::NoHome, "HOME is not set"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& i) { return std::string(i.param.name); });

} // namespace
