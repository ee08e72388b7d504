// The map pages as the browser gets them: Leaflet's style sheet and script put into the page in
// place of the tags that name them beside it, its pictures as data: addresses; with any piece
// missing, the page without Leaflet at all, so the browser loads nothing of it by path.

#include "map_page_source.h"
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kPage = std::string("<html><head>\n") + std::string(kLeafletStyleTag) + "\n" +
                          std::string(kLeafletScriptTag) + "\n<script>var page;</script></head></html>";

MapLibrary library(std::string script, std::string style) {
    MapLibrary l;
    l.script = std::move(script);
    l.style = std::move(style);
    l.from = "/opt/x/leaflet";
    for (std::string_view image : kLeafletImages)
        l.images.push_back({std::string(image), "PNG:" + std::string(image)});
    return l;
}

std::string data(std::string_view image) {
    return "data:image/png;base64," + plat::base64("PNG:" + std::string(image));
}

struct ComposeCase {
    const char* name;
    std::string page;
    std::string script;
    std::string style;
    bool with_library;                 // a library is given at all
    const char* drop_image;            // a picture the library lacks ("" for none)
    bool usable;                       // Leaflet is in the page
    std::vector<std::string> contains; // parts the page holds
    const char* why;                   // part of the reason when Leaflet is not in the page
};

void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name;
}

// A page that names only one of the library's two files (its tag kept): not the library.
ComposeCase page_naming_only(const char* name, std::string_view kept_tag) {
    return {name,
            "<html><head>" + std::string(kept_tag) + "<script>var page;</script></head></html>",
            "var L = {};",
            ".leaflet{}",
            true,
            "",
            false,
            {},
            "does not name the map library"};
}

class ComposeMapPage : public testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeMapPage, LeafletIsInsideThePageOrNotThereAtAll) {
    const ComposeCase& c = GetParam();
    MapLibrary l = library(c.script, c.style);
    if (*c.drop_image)
        std::erase_if(l.images, [&](const MapImage& i) { return i.name == c.drop_image; });
    const MapPageSource s = compose_map_page(c.page, c.with_library ? &l : nullptr);
    EXPECT_EQ(s.leaflet_usable, c.usable) << s.why;
    // Whatever the outcome, the page names nothing of Leaflet beside itself.
    EXPECT_EQ(s.html.find("leaflet/"), std::string::npos) << s.html.substr(0, 400);
    EXPECT_EQ(s.html.find("images/"), std::string::npos) << s.html.substr(0, 400);
    EXPECT_NE(s.html.find("<script>var page;</script>"), std::string::npos) << "the page's own script stays";
    for (const std::string& part : c.contains)
        EXPECT_NE(s.html.find(part), std::string::npos) << part << "\n" << s.html.substr(0, 600);
    if (c.usable) {
        EXPECT_EQ(s.from, "/opt/x/leaflet");
        EXPECT_TRUE(s.why.empty()) << s.why;
        // The default marker's pictures, given whole.
        EXPECT_NE(s.html.find("L.Icon.Default.imagePath = \"data:image/png;base64,\""), std::string::npos);
        EXPECT_NE(s.html.find("iconUrl: \"" + plat::base64("PNG:marker-icon.png") + "\""), std::string::npos);
        EXPECT_NE(s.html.find("iconRetinaUrl: \"" + plat::base64("PNG:marker-icon-2x.png") + "\""),
                  std::string::npos);
        EXPECT_NE(s.html.find("shadowUrl: \"" + plat::base64("PNG:marker-shadow.png") + "\""),
                  std::string::npos);
    } else {
        EXPECT_EQ(s.html.find(c.script), std::string::npos) << "no piece of the library is in the page";
        EXPECT_EQ(s.html.find("L.Icon"), std::string::npos);
        EXPECT_NE(s.why.find(c.why), std::string::npos) << s.why;
    }
}

const std::string kStyle = ".a{background-image:url(images/layers.png)}"
                           ".b{background-image:url( \"images/layers-2x.png\" )}"
                           ".c{background-image:url('images/marker-icon.png')}"
                           ".lvml{behavior:url(#default#VML)}.d{background:url(data:image/gif;base64,R0lG)}";

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeMapPage,
    testing::Values(
        ComposeCase{"both_tags_inlined",
                    kPage,
                    "var L = {};",
                    ".leaflet{}",
                    true,
                    "",
                    true,
                    {"<style>\n.leaflet{}\n</style>", "<script>\nvar L = {};\n</script>"},
                    ""},
        ComposeCase{"style_pictures_as_data",
                    kPage,
                    "var L = {};",
                    kStyle,
                    true,
                    "",
                    true,
                    {"url(\"" + data("layers.png") + "\")", "url(\"" + data("layers-2x.png") + "\")",
                     "url(\"" + data("marker-icon.png") + "\")", "url(#default#VML)",
                     "url(data:image/gif;base64,R0lG)"},
                    ""},
        // A piece missing: the page without Leaflet, and so its own failure text.
        ComposeCase{"no_library", kPage, "var L = {};", ".leaflet{}", false, "", false, {}, "no map library"},
        page_naming_only("page_without_the_script_tag", kLeafletStyleTag),
        page_naming_only("page_without_the_style_tag", kLeafletScriptTag),
        ComposeCase{"style_names_a_picture_not_read",
                    kPage,
                    "var L = {};",
                    ".x{background:url(images/other.png)}",
                    true,
                    "",
                    false,
                    {},
                    "names images/other.png"},
        ComposeCase{"style_names_a_file_elsewhere",
                    kPage,
                    "var L = {};",
                    ".x{background:url(../../secret)}",
                    true,
                    "",
                    false,
                    {},
                    "names ../../secret"},
        ComposeCase{"style_names_a_file_address",
                    kPage,
                    "var L = {};",
                    ".x{background:url(file:///etc/passwd)}",
                    true,
                    "",
                    false,
                    {},
                    "names file:///etc/passwd"},
        ComposeCase{"style_picture_missing",
                    kPage,
                    "var L = {};",
                    kStyle,
                    true,
                    "layers.png",
                    false,
                    {},
                    "names images/layers.png"},
        ComposeCase{"marker_picture_missing",
                    kPage,
                    "var L = {};",
                    ".leaflet{}",
                    true,
                    "marker-shadow.png",
                    false,
                    {},
                    "has no marker-shadow.png"},
        ComposeCase{"script_ends_its_element",
                    kPage,
                    "var s = '</SCRIPT><script src=x>';",
                    ".leaflet{}",
                    true,
                    "",
                    false,
                    {},
                    "script would end its element"},
        ComposeCase{"style_ends_its_element",
                    kPage,
                    "var L = {};",
                    ".a{}</Style><script>x()</script>",
                    true,
                    "",
                    false,
                    {},
                    "style sheet would end its element"},
        ComposeCase{"too_large_for_the_browser",
                    kPage,
                    std::string(800 * 1024, '"'),
                    ".leaflet{}",
                    true,
                    "",
                    false,
                    {},
                    "more than the browser takes"}),
    [](const testing::TestParamInfo<ComposeCase>& i) { return std::string(i.param.name); });

TEST(MapPageAddress, TheLongerEncodingCounts) {
    // Letters: base64 is the longer; signs: percent-encoding is.
    EXPECT_EQ(map_page_address_length("abcdef"),
              std::string_view("data:text/html;charset=UTF-8;base64,").size() + 8);
    EXPECT_EQ(map_page_address_length("<<<<<<"),
              std::string_view("data:text/html;charset=UTF-8;base64,").size() + 18);
}

// choose_map_page reads Leaflet through the folders given and names the page's base with a
// trailing separator; without any, the reason is the folders'.
TEST(ChooseMapPage, ReadsThroughTheHeldFoldersAndGivesTheirReason) {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("trevik_choose_map_page_" + std::to_string(rd()));
    fs::create_directories(root / "leaflet" / "images");
    std::ofstream(root / "leaflet" / "leaflet.js") << "var L = {};";
    std::ofstream(root / "leaflet" / "leaflet.css") << ".leaflet{}";
    for (std::string_view image : kLeafletImages)
        std::ofstream(root / "leaflet" / "images" / std::string(image)) << "PNG";
    for (const auto& e : fs::recursive_directory_iterator(root))
        ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    const plat::HeldFolder held = plat::HeldFolder::open(root);
    const plat::HeldFolder* folders[] = {&held};
    MapPageSource s = choose_map_page(kPage, folders, root);
    EXPECT_TRUE(s.leaflet_usable) << s.why;
    EXPECT_EQ(s.base, root / "");
    EXPECT_NE(s.html.find("<script>\nvar L = {};\n</script>"), std::string::npos);

    ::chmod((root / "leaflet" / "leaflet.js").c_str(), 0666);
    s = choose_map_page(kPage, folders, root);
    EXPECT_FALSE(s.leaflet_usable);
    EXPECT_EQ(s.why, (root / "leaflet" / "leaflet.js").string() + " may be changed by other users");
    EXPECT_EQ(s.html.find("var L"), std::string::npos);
    fs::remove_all(root);
}

} // namespace
