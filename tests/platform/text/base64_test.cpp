// Base64 as RFC 4648 gives it.
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using plat::base64;

TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    // Each input is compared with its expected text, and the input is streamed so a failure names
    // its case; one or two leftover bytes give "==" or "=" padding, as with "f" to "Zg==".
    for (const auto& [in, out] : vectors)
        EXPECT_EQ(base64(in), out) << in;
    // The explicit length 3 keeps the trailing zero byte, which a C string would drop; three bytes
    // encode to four characters with no padding.
    EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}
