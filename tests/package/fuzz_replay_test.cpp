// Replays mutations of the release's own resources through the fuzz entries of the properties
// grammar, the image loader and the text conversion. Run under ASan, an over-read fails.
#include <gtest/gtest.h>

#include <string_view>

#include "package/resources.h"
#include "tests/fuzz_mutations.h"

int FuzzProperties(const std::uint8_t* data, std::size_t size);
int FuzzHexImage(const std::uint8_t* data, std::size_t size);
int FuzzTextConversion(const std::uint8_t* data, std::size_t size);

namespace {

FuzzBytes Resource(std::string_view name, std::string_view type) {
    const EmbeddedResource* r = FindResource(name, type);
    return r ? FuzzBytes(r->data, r->data + r->size) : FuzzBytes();
}

// The image's first lines and its last: every kind of record it holds, at a size a test affords.
FuzzBytes ImageHeadAndTail(std::size_t lines) {
    const FuzzBytes image = Resource("APPLICATION", "HEX");
    FuzzBytes part;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < image.size() && seen < lines; ++i) {
        part.push_back(image[i]);
        if (image[i] == '\n') ++seen;
    }
    std::size_t tail = image.size() - 1;
    while (tail > 0 && image[tail - 1] != '\n') --tail;
    part.insert(part.end(), image.begin() + tail, image.end());
    return part;
}

auto Call(int (*entry)(const std::uint8_t*, std::size_t)) {
    return [entry](const FuzzBytes& b) { entry(b.data(), b.size()); };
}

TEST(PackageFuzz, PropertiesGrammarOnMutatedResources) {
    const std::vector<FuzzBytes> seeds = {Resource("UNIT", "PROPERTIES"),
                                          Resource("UPDATER", "PROPERTIES")};
    ASSERT_FALSE(seeds[0].empty());
    EXPECT_GT(ReplayMutations(seeds, 1500, Call(FuzzProperties)), 5000u);
}

TEST(PackageFuzz, ImageLoaderOnMutatedRecords) {
    const FuzzBytes part = ImageHeadAndTail(24);
    ASSERT_GT(part.size(), 100u);
    // The unmutated part loads: 24 lines and the end-of-file record.
    EXPECT_EQ(FuzzHexImage(part.data(), part.size()), 1);
    EXPECT_GT(ReplayMutations({part}, 3000, Call(FuzzHexImage)), 3000u);
    const FuzzBytes whole = Resource("APPLICATION", "HEX");
    EXPECT_EQ(FuzzHexImage(whole.data(), whole.size()), 1);
}

TEST(PackageFuzz, TextConversionOnMutatedTextsAndEveryCapacity) {
    std::vector<FuzzBytes> seeds;
    const FuzzBytes notes = Resource("BUILD_NOTES", "NOTES");
    const FuzzBytes utf8 =
        FuzzBytesOf("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xC3 \xED\xA0\x80 \xF4\x90\x80\x80");
    for (int head : {0x00, 0x01, 0x05, 0x7F, 0x80, 0x81, 0x86, 0xFF}) {
        for (const FuzzBytes* text : {&notes, &utf8}) {
            FuzzBytes seed{static_cast<std::uint8_t>(head)};
            seed.insert(seed.end(), text->begin(), text->end());
            seeds.push_back(seed);
        }
    }
    EXPECT_GT(ReplayMutations(seeds, 300, Call(FuzzTextConversion)), 5000u);
}

}  // namespace
