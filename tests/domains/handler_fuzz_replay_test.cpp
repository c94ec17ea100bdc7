// Replays mutations of real domain lists through the domain list reader's fuzz entry.
#include <gtest/gtest.h>

#include "sim/ddm/domain_list_builder.h"
#include "tests/fuzz_mutations.h"

// Its result is checked only as a count, 3 for the default options' list and 2 for the two-domain
// partial list; under mutation only its return matters, and the replay ignores it.
int FuzzDomainList(const std::uint8_t* data, std::size_t size);

namespace {

TEST(DomainListFuzz, MutatedListsStayInsideTheirBytes) {
    DdmDomain rich;
    rich.name = "Studio C";
    rich.number = 5;
    rich.auxText = "aux";
    rich.accessForm = DdmAccessForm::Offsets;
    rich.accessMask = {0xFF, 0x01};
    rich.accessValue = {0x0F, 0x01};
    DdmDomain block = rich;
    block.number = 6;
    block.accessForm = DdmAccessForm::Block;
    block.sendExtraFlags = false;
    // A partial list shape, with a first of 4 and a last of 7, gives the reader a partial list to
    // take apart as well as full ones.
    DdmListShape partial;
    partial.partial = true;
    partial.first = 4;
    partial.last = 7;
    const std::vector<FuzzBytes> seeds = {
        BuildDomainList(DdmOptions().domains),
        BuildDomainList({rich, block}, partial),
        BuildDomainList({rich}, DdmListShape{false, 0, 0, true}),
    };
    EXPECT_EQ(FuzzDomainList(seeds[0].data(), seeds[0].size()), 3);
    EXPECT_EQ(FuzzDomainList(seeds[1].data(), seeds[1].size()), 2);
    // Each of the three seeds gets 3000 mutations, and the count returned must exceed 9000, three
    // times 3000.
    EXPECT_GT(ReplayMutations(seeds, 3000,
                              [](const FuzzBytes& b) { FuzzDomainList(b.data(), b.size()); }),
              9000u);
}

}  // namespace
