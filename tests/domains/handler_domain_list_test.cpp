// The domain list as the handler reads and publishes it, fed by the simulated Domain Manager's
// own list builder (so the two sides are held to one format).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "domains/handler/domain_list_publish.h"
#include "domains/handler/domain_list_reader.h"
#include "sim/ddm/domain_list_builder.h"

namespace {

// Owns a list for the length of a test.
struct List {
    // Copying is deleted because the destructor frees the list; two copies would free it twice.
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { domain_list_free(&l); }
    const dante_domain& operator[](std::size_t i) const { return l.items[i]; }
    dante_domain_list l;
};

// The id holds the number in its first byte and 0x5A in its last. This lets a test tell domains
// apart by id as well as by number.
DdmDomain Domain(const char* name, std::uint16_t number, std::int16_t level = 1) {
    DdmDomain d;
    d.name = name;
    d.number = number;
    d.id[0] = static_cast<std::uint8_t>(number);
    d.id[15] = 0x5A;
    d.level = level;
    return d;
}

// Asks for the ad-hoc domain unless a test says otherwise.
DomainListRead Read(const std::vector<std::uint8_t>& payload, List* out, bool adHoc = true) {
    return domain_list_read(payload.data(), payload.size(), adHoc, &out->l);
}

// With the ad-hoc domain wanted, it comes first: number 0xFFFF, flags 5, all access bits set. The
// Domain Manager's entries follow in the order they were sent.
TEST(DomainListRead, FullListStartsWithTheAdHocDomainAndReadsEveryField) {
    DdmDomain a = Domain("Studio A", 1, 2);
    a.auxText = "floor 2";
    const std::vector<std::uint8_t> payload = BuildDomainList({a, Domain("Studio B", 7)});
    List list;
    const DomainListRead read = Read(payload, &list);
    ASSERT_EQ(read.fault, DomainListFault::None);
    EXPECT_FALSE(read.partial);
    EXPECT_FALSE(read.cutShort);
    ASSERT_EQ(list.l.count, 3u);
    EXPECT_EQ(list[0].number, 0xFFFF);
    EXPECT_EQ(list[0].flags, 5u);
    EXPECT_EQ(list[0].access, 0xFFFFFFFFu);
    EXPECT_STREQ(list[1].name, "Studio A");
    EXPECT_EQ(list[1].number, 1);
    EXPECT_EQ(list[1].level, 2);
    EXPECT_EQ(std::memcmp(list[1].id, a.id, 16), 0);
    EXPECT_STREQ(list[1].aux_text, "floor 2");
    EXPECT_STREQ(list[2].name, "Studio B");
    EXPECT_EQ(list[2].number, 7);

    // Without the ad-hoc domain wanted, only the Domain Manager's entries.
    List bare;
    ASSERT_EQ(Read(payload, &bare, false).fault, DomainListFault::None);
    ASSERT_EQ(bare.l.count, 2u);
    EXPECT_EQ(bare[0].number, 1);

    // A Domain Manager that lists the ad-hoc domain itself: still once, and first.
    const std::vector<std::uint8_t> named = BuildDomainList({a}, DdmListShape{false, 0, 0, true});
    List once;
    ASSERT_EQ(Read(named, &once).fault, DomainListFault::None);
    ASSERT_EQ(once.l.count, 2u);
    EXPECT_EQ(once[0].number, 0xFFFF);
    EXPECT_EQ(once[1].number, 1);
    List asSent;
    ASSERT_EQ(Read(named, &asSent, false).fault, DomainListFault::None);
    EXPECT_EQ(asSent.l.count, 2u);
}

// Without extra flags the domain's flags are 2. With them, bits 0 and 3 pass through and bits 1
// and 2 trade places: 0x2 gives 0x4, 0x4 gives 0x2, 0xF stays 0xF.
TEST(DomainListRead, FlagsComeFromTheExtraFlagsAndDefaultToTwo) {
    struct Case {
        bool send;
        std::uint16_t extra;
        std::uint32_t flags;
    } cases[] = {{false, 0, 0x2},  {true, 0x0, 0x0}, {true, 0x1, 0x1}, {true, 0x2, 0x4},
                 {true, 0x4, 0x2}, {true, 0x8, 0x8}, {true, 0xF, 0xF}};
    for (const Case& c : cases) {
        DdmDomain d = Domain("D", 3);
        d.sendExtraFlags = c.send;
        d.extraFlags = c.extra;
        List list;
        ASSERT_EQ(Read(BuildDomainList({d}), &list, false).fault, DomainListFault::None);
        ASSERT_EQ(list.l.count, 1u);
        EXPECT_EQ(list[0].flags, c.flags) << "send " << c.send << " extra " << c.extra;
    }
}

// Each access bit above bit 0 takes the value bit one below it wherever the mask sets that bit. In
// the last case the fifth byte is dropped. Value byte 3 is 0x08, which is bit 27, so access bit 28
// is set: 0x10000001.
TEST(DomainListRead, AccessFollowsLevelMaskAndValue) {
    struct Case {
        const char* what;
        std::int16_t level;
        DdmAccessForm form;
        std::vector<std::uint8_t> mask;
        std::vector<std::uint8_t> value;
        std::uint32_t access;
    } cases[] = {
        {"level 0, no block", 0, DdmAccessForm::None, {}, {}, 0x1},
        {"block of one byte granting bit 0", 0, DdmAccessForm::Block, {0x01}, {0x01}, 0x3},
        {"level 3, no block", 3, DdmAccessForm::None, {}, {}, 0xE0000001},
        // The block clears the mask bytes it does not name: access bits 9 and up keep level 3's.
        {"level 3, one-byte block", 3, DdmAccessForm::Block, {0xFF}, {0x05}, 0xFFFFFE0B},
        // The three-offset form leaves the unnamed mask bytes at the default: bits 4..7 of the
        // first byte are not in its mask, so access bits 5..8 keep level 3's ones.
        {"offsets, one byte", 3, DdmAccessForm::Offsets, {0x0F}, {0x0A}, 0xE00001F5},
        {"offsets, five bytes cut to four",
         0,
         DdmAccessForm::Offsets,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00, 0x00, 0x00, 0x08, 0xFF},
         0x10000001},
    };
    for (const Case& c : cases) {
        DdmDomain d = Domain("D", 3, c.level);
        d.accessForm = c.form;
        d.accessMask = c.mask;
        d.accessValue = c.value;
        List list;
        ASSERT_EQ(Read(BuildDomainList({d}), &list, false).fault, DomainListFault::None) << c.what;
        ASSERT_EQ(list.l.count, 1u) << c.what;
        EXPECT_EQ(list[0].access, c.access) << c.what;
    }
}

// The name field holds 127 characters and its terminating zero. A longer name is cut there,
// counted in longNames, and its domain is still read.
TEST(DomainListRead, LongNamesAreCutToTheFieldAndTheDomainKept) {
    const std::string name(200, 'n');
    List list;
    const DomainListRead read = Read(BuildDomainList({Domain(name.c_str(), 4)}), &list, false);
    ASSERT_EQ(read.fault, DomainListFault::None);
    EXPECT_EQ(read.longNames, 1u);
    ASSERT_EQ(list.l.count, 1u);
    EXPECT_EQ(std::string(list[0].name), name.substr(0, 127));
    EXPECT_EQ(list[0].number, 4);
}

// Byte positions in the builder's layout of a two-domain list: the list message starts after the
// 8-byte leading block; its body at message byte 8, the index at 16, the entries at 24 and 80.
constexpr std::size_t kMsg = 8;
// Big-endian 16-bit write and read at a payload offset, matching the layout's fields.
void SetBe16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint16_t GetBe16(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

// Each case edits a copy of a good two-domain list. A fault in the packet or the message leaves
// the list empty. A bad entry is not a fault: reading stops there, keeps the domains read so far,
// and sets cutShort.
TEST(DomainListRead, EveryLengthAndOffsetIsChecked) {
    const std::vector<std::uint8_t> good = BuildDomainList({Domain("A", 1), Domain("B", 2)});
    const std::uint16_t size = GetBe16(good, kMsg);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        DomainListFault fault;
        std::size_t count = 0;  // domains read (with the ad-hoc domain) when there is no fault
        bool cut = false;       // the list ended at an entry it could not read
    } cases[] = {
        {"leading block shorter than 8", [](auto& p) { SetBe16(p, 0, 4); },
         DomainListFault::Packet},
        {"leading block of type 2", [](auto& p) { SetBe16(p, 2, 2); }, DomainListFault::Packet},
        {"only 4 bytes after the block", [](auto& p) { p.resize(kMsg + 4); },
         DomainListFault::Packet},
        {"leading block reaching the end",
         [&](auto& p) { SetBe16(p, 0, static_cast<std::uint16_t>(p.size())); },
         DomainListFault::Packet},
        {"message length not a multiple of 4", [&](auto& p) { SetBe16(p, kMsg, size - 2); },
         DomainListFault::Message},
        {"message length below 8", [](auto& p) { SetBe16(p, kMsg, 4); }, DomainListFault::Message},
        {"message longer than the payload", [&](auto& p) { SetBe16(p, kMsg, size + 4); },
         DomainListFault::Message},
        {"unaligned body offset", [](auto& p) { SetBe16(p, kMsg + 4, 2); },
         DomainListFault::Message},
        {"unaligned body length", [&](auto& p) { SetBe16(p, kMsg + 6, size - 9); },
         DomainListFault::Message},
        {"unaligned body length, opcode 0x8005",
         [&](auto& p) {
             // The same unaligned body length is accepted with opcode 0x8005, and all three
             // domains are read.
             SetBe16(p, kMsg + 2, 0x8005);
             SetBe16(p, kMsg + 6, size - 9);
         },
         DomainListFault::None, 3, false},
        {"body past the message", [&](auto& p) { SetBe16(p, kMsg + 6, size); },
         DomainListFault::Message},
        {"index offset 0", [](auto& p) { SetBe16(p, kMsg + 10, 0); }, DomainListFault::Message},
        {"index count beyond the message", [](auto& p) { SetBe16(p, kMsg + 16, 0x4000); },
         DomainListFault::Message},
        {"no index: the ad-hoc domain alone", [](auto& p) { SetBe16(p, kMsg + 8, 0); },
         DomainListFault::None, 1, false},
        {"first entry at offset 0", [](auto& p) { SetBe16(p, kMsg + 18, 0); },
         DomainListFault::None, 1, true},
        {"first entry before the body", [](auto& p) { SetBe16(p, kMsg + 18, 4); },
         DomainListFault::None, 1, true},
        {"second entry running past the end", [&](auto& p) { SetBe16(p, kMsg + 20, size - 8); },
         DomainListFault::None, 2, true},
        {"second entry's name outside the message",
         [&](auto& p) { SetBe16(p, kMsg + 80 + 18, size); }, DomainListFault::None, 2, true},
        {"second entry's access block past the end",
         [&](auto& p) {
             // Setting 0x0020 in the entry's first field gives it a single access block, read
             // through the offset at entry byte 40. Here that offset sits 4 bytes before the end.
             SetBe16(p, kMsg + 80, GetBe16(p, kMsg + 80) | 0x0020);
             SetBe16(p, kMsg + 80 + 40, size - 4);
         },
         DomainListFault::None, 2, true},
    };
    // Each case starts from the untouched list, so edits never pile up between cases.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> p = good;
        c.edit(p);
        List list;
        const DomainListRead read = Read(p, &list);
        EXPECT_EQ(read.fault, c.fault) << c.what;
        if (c.fault == DomainListFault::None) {
            EXPECT_EQ(list.l.count, c.count) << c.what;
            EXPECT_EQ(read.cutShort, c.cut) << c.what;
        } else {
            EXPECT_EQ(list.l.count, 0u) << c.what;
        }
    }
}

// The update covers numbers 5 to 9. Inside that range the published list takes exactly what the
// update sends, so 6, 7 and 8 go, 5 is renamed and 9 is added. Entries outside the range and the
// ad-hoc domain (name "") stay as they were.
TEST(DomainListPublish, PartialUpdateTouchesOnlyItsRange) {
    List published;
    std::vector<DdmDomain> all;
    for (std::uint16_t n = 1; n <= 8; ++n)
        all.push_back(Domain(("D" + std::to_string(n)).c_str(), n));
    ASSERT_EQ(Read(BuildDomainList(all), &published).fault, DomainListFault::None);
    ASSERT_EQ(published.l.count, 9u);

    // 5 renamed, 6 and 7 and 8 gone, 9 new: covered 5..9.
    DdmListShape shape;
    shape.partial = true;
    shape.first = 5;
    shape.last = 9;
    List update;
    const DomainListRead read =
        Read(BuildDomainList({Domain("D9", 9), Domain("Five", 5)}, shape), &update);
    ASSERT_EQ(read.fault, DomainListFault::None);
    ASSERT_TRUE(read.partial);
    ASSERT_EQ(update.l.count, 2u);  // no ad-hoc domain in a partial update
    bool changed = false;
    ASSERT_EQ(domain_list_publish(&published.l, update.l, read, &changed), SdkError::SUCCESS);
    EXPECT_TRUE(changed);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < published.l.count; ++i) names.push_back(published[i].name);
    // D9 was sent before Five but ends up after it, in number order.
    EXPECT_EQ(names, (std::vector<std::string>{"", "D1", "D2", "D3", "D4", "Five", "D9"}));

    // Publishing the same update again changes nothing, and changed reports that.
    ASSERT_EQ(domain_list_publish(&published.l, update.l, read, &changed), SdkError::SUCCESS);
    EXPECT_FALSE(changed);
}

// Reserving gives the initial capacity of 4. Asking for 5 doubles it to 8. Asking for 20, more
// than double (16), takes 20. New items read as zero. Resizing to 0 frees the items and leaves
// capacity 0.
TEST(DomainListGrowth, DoublesOrTakesWhatIsAskedAndZeroFills) {
    List list;
    ASSERT_EQ(domain_list_reserve(&list.l, kDomainListInitialCapacity), SdkError::SUCCESS);
    EXPECT_EQ(list.l.capacity, 4u);
    ASSERT_EQ(domain_list_resize(&list.l, 5), SdkError::SUCCESS);
    EXPECT_EQ(list.l.capacity, 8u);
    ASSERT_EQ(domain_list_resize(&list.l, 20), SdkError::SUCCESS);
    EXPECT_EQ(list.l.capacity, 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(list[i].number, 0);
    ASSERT_EQ(domain_list_resize(&list.l, 0), SdkError::SUCCESS);
    EXPECT_EQ(list.l.items, nullptr);
    EXPECT_EQ(list.l.capacity, 0u);
}

}  // namespace
