// Reads the compiled resource file (.res, as windres or rc.exe write it) of
// tovel-desktop.exe and checks the identity it carries: version block,
// program icon group and application manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Resource type ordinals as they appear in the type field of each .res entry header; find() looks
// entries up by these.
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian 16-bit value, so bytes 0x34 0x12 give 0x1234. It throws out_of_range when
// fewer than two bytes remain, and that is what stops every parser below at the end of its buffer.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::out_of_range("read past the end");
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Two 16-bit reads, low half first, so the bounds check in u16 covers both halves; bytes BD 04 EF
// FE give 0xFEEF04BD.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
// Rounds up to the next multiple of 4: 5, 6 and 7 give 8, while 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A resource's type or name: an ordinal, or a string (kept as UTF-16 units
// narrowed to ASCII, which is all these checks need).
struct Id {
    // Set only for ordinal ids; string ids leave it empty and fill text instead.
    std::optional<std::uint16_t> ordinal;
    std::string text;
    // Compares the ordinal first, and an empty optional sorts before any value, so string ids sort
    // ahead of ordinal ids; this ordering lets Id form half of a std::map key.
    bool operator<(const Id& o) const { return std::tie(ordinal, text) < std::tie(o.ordinal, o.text); }
};

// Advances at past the id it reads. A leading 0xFFFF unit selects the 4-byte ordinal form.
// Otherwise UTF-16 units are read up to a zero terminator, each cut to its low byte, and the
// terminator is skipped as well.
Id read_id(const Bytes& b, std::size_t& at) {
    Id id;
    if (u16(b, at) == 0xFFFF) {
        id.ordinal = u16(b, at + 2);
        at += 4;
        return id;
    }
    for (std::uint16_t c; (c = u16(b, at)) != 0; at += 2) id.text += static_cast<char>(c);
    at += 2;
    return id;
}

using ResourceMap = std::map<std::pair<Id, Id>, Bytes>;  // (type, name) → data

// Walks the entries one by one. Each starts with its data size and header size, followed by its
// type and name ids. The data begins header_size bytes after the entry start, and the next entry
// starts at the next 4-byte boundary after the data. A later entry with the same type and name
// replaces an earlier one.
ResourceMap read_res(const Bytes& file) {
    ResourceMap out;
    std::size_t at = 0;
    // Fewer than 8 bytes cannot hold the two size fields, so trailing bytes shorter than that end
    // the walk.
    while (at + 8 <= file.size()) {
        const std::uint32_t data_size = u32(file, at);
        const std::uint32_t header_size = u32(file, at + 4);
        std::size_t cursor = at + 8;
        Id type = read_id(file, cursor);
        Id name = read_id(file, cursor);
        // The data is placed by the header size and not by the cursor after the ids, because the
        // header holds further fields after the name that are not read here.
        const std::size_t data_at = at + header_size;
        if (data_at + data_size > file.size()) throw std::out_of_range("resource data past the end");
        // The leading empty entry (type 0) only marks the file as 32-bit.
        if (type.ordinal != std::uint16_t{0}) {
            out[{type, name}] = Bytes(file.begin() + static_cast<std::ptrdiff_t>(data_at),
                                      file.begin() + static_cast<std::ptrdiff_t>(data_at + data_size));
        }
        // Example: an entry at 0 with header_size 32 and data_size 30 ends at 62, so the next one
        // is read at 64.
        at = align4(data_at + data_size);
    }
    return out;
}

// Builds the same Id that read_id yields for an ordinal, so that find matches the map keys
// exactly.
Id ordinal(std::uint16_t n) { return Id{n, {}}; }

// Looks up only ordinal types and names. It returns a pointer into res, which stays valid while
// res is alive and unchanged, or nullptr when the entry is absent.
const Bytes* find(const ResourceMap& res, std::uint16_t type, std::uint16_t name) {
    auto it = res.find({ordinal(type), ordinal(name)});
    return it == res.end() ? nullptr : &it->second;
}

// A node of a version block: length, value length, type (1 = text),
// UTF-16 key, value, then child nodes, each on a 4-byte boundary.
struct VersionNode {
    std::string key;
    Bytes value;        // raw value bytes
    std::string text;   // value as text, for text nodes
    std::vector<VersionNode> children;
};

// Parses the node at at and, by recursion, its children, all bounded by the node's own length. The
// key is read like a string id, then the value and each child start on a 4-byte boundary. That
// boundary is measured from the start of b, so b must begin where the block begins.
VersionNode read_version_node(const Bytes& b, std::size_t at) {
    const std::uint16_t length = u16(b, at);
    const std::uint16_t value_length = u16(b, at + 2);
    const std::uint16_t type = u16(b, at + 4);
    const std::size_t end = at + length;
    // A length under 6 could not hold the node's own header.
    if (length < 6 || end > b.size()) throw std::out_of_range("bad version node length");
    VersionNode node;
    std::size_t cursor = at + 6;
    for (std::uint16_t c; (c = u16(b, cursor)) != 0; cursor += 2) node.key += static_cast<char>(c);
    cursor = align4(cursor + 2);
    // Text values count UTF-16 units (with the terminator), binary ones bytes.
    const std::size_t value_bytes = type == 1 ? std::size_t{value_length} * 2 : value_length;
    if (cursor + value_bytes > end) throw std::out_of_range("version value past its node");
    node.value.assign(b.begin() + static_cast<std::ptrdiff_t>(cursor),
                      b.begin() + static_cast<std::ptrdiff_t>(cursor + value_bytes));
    if (type == 1) {
        // Text stops at the first zero unit, and an odd trailing byte is ignored.
        for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
            const std::uint16_t c = u16(node.value, i);
            if (c == 0) break;
            node.text += static_cast<char>(c);
        }
    }
    cursor = align4(cursor + value_bytes);
    // Children fill the rest of the node; fewer than 6 bytes left, or a zero length, means only
    // padding remains.
    while (cursor + 6 <= end) {
        const std::uint16_t child_length = u16(b, cursor);
        if (child_length == 0) break;
        node.children.push_back(read_version_node(b, cursor));
        // Steps by the child's declared length, not by how far the recursion read, so unread bytes
        // inside a child do not shift its siblings.
        cursor = align4(cursor + child_length);
    }
    return node;
}

// Returns the first direct child with that key, or nullptr; deeper levels are not searched.
const VersionNode* child(const VersionNode& node, const std::string& key) {
    for (const auto& c : node.children) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

class WindowsResources : public ::testing::Test {
protected:
    // A failed ASSERT here returns from SetUp, and gtest then skips the test body and records the
    // failure, so every test body runs with a parsed res.
    void SetUp() override {
        const char* path = std::getenv("TOVEL_RES_FILE");
        ASSERT_NE(path, nullptr) << "TOVEL_RES_FILE names the compiled .res file";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "cannot open " << path;
        // Reads the whole file as raw bytes; istreambuf_iterator does no whitespace skipping.
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_NO_THROW(res = read_res(file)) << path << " is not a well-formed .res file";
    }
    ResourceMap res;
};

TEST_F(WindowsResources, VersionBlock) {
    const Bytes* data = find(res, kRtVersion, 1);
    ASSERT_NE(data, nullptr) << "no version resource 1";
    VersionNode root;
    // The block is read from offset 0 so that its internal 4-byte alignment lines up with the
    // start of the resource data.
    ASSERT_NO_THROW(root = read_version_node(*data, 0));
    EXPECT_EQ(root.key, "VS_VERSION_INFO");

    // The root value is the fixed file information, 13 fields of 32 bits each, 52 bytes in all.
    ASSERT_EQ(root.value.size(), 52u) << "fixed file info";
    struct Field {
        const char* name;
        std::size_t offset;
        std::uint32_t expected;
    };
    // Offsets are byte positions within the fixed information. Each version field holds its first
    // number in the high 16 bits, so 0x00000003 reads as 0 and 3, and 0x00060000 as 6 and 0,
    // matching the "0.3.6" strings below.
    const Field fields[] = {
        {"signature", 0, 0xFEEF04BD},
        {"file version high", 8, 0x00000003},   // 0.3
        {"file version low", 12, 0x00060000},   // 6.0
        {"product version high", 16, 0x00000003},
        {"product version low", 20, 0x00060000},
        {"file OS (VOS_NT_WINDOWS32)", 32, 0x00040004},
        {"file type (VFT_APP)", 36, 0x00000001},
    };
    for (const Field& f : fields) EXPECT_EQ(u32(root.value, f.offset), f.expected) << f.name;

    const VersionNode* strings = child(root, "StringFileInfo");
    ASSERT_NE(strings, nullptr) << "no StringFileInfo";
    // The key of this one table names its language and code page, which is checked next.
    ASSERT_EQ(strings->children.size(), 1u) << "exactly one string table";
    const VersionNode& table = strings->children.front();
    EXPECT_EQ(table.key, "000004b0") << "language neutral, Unicode";
    const std::map<std::string, std::string> expected = {
        {"CompanyName", "tovel"},  {"FileDescription", "Tovel"}, {"FileVersion", "0.3.6"},
        {"ProductName", "Tovel"}, {"ProductVersion", "0.3.6"},
    };
    std::map<std::string, std::string> actual;
    // If a key appears twice, the later value wins, and any extra key makes the two maps differ.
    for (const auto& entry : table.children) actual[entry.key] = entry.text;
    EXPECT_EQ(actual, expected);

    const VersionNode* vars = child(root, "VarFileInfo");
    ASSERT_NE(vars, nullptr) << "no VarFileInfo";
    const VersionNode* translation = child(*vars, "Translation");
    ASSERT_NE(translation, nullptr) << "no Translation";
    // A single language and code-page pair of two 16-bit values.
    ASSERT_EQ(translation->value.size(), 4u);
    EXPECT_EQ(u16(translation->value, 0), 0x0000) << "language";
    EXPECT_EQ(u16(translation->value, 2), 1200) << "code page";
}

TEST_F(WindowsResources, ProgramIconGroup) {
    // The group holds a 6-byte header (reserved, type, count) followed by one 14-byte directory
    // entry per image.
    const Bytes* group = find(res, kRtGroupIcon, 32512);
    ASSERT_NE(group, nullptr) << "no icon group 32512";
    ASSERT_GE(group->size(), 6u);
    EXPECT_EQ(u16(*group, 0), 0) << "reserved";
    EXPECT_EQ(u16(*group, 2), 1) << "type icon";
    const std::uint16_t count = u16(*group, 4);
    // Example: 6 images give 6 + 14 * 6 = 90 bytes.
    ASSERT_EQ(group->size(), 6u + 14u * count) << "group directory size";

    std::set<unsigned> sizes;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 14 * std::size_t{i};
        // A stored width or height of 0 means 256, since one byte holds at most 255.
        const unsigned width = (*group)[e] == 0 ? 256 : (*group)[e];
        const unsigned height = (*group)[e + 1] == 0 ? 256 : (*group)[e + 1];
        const std::string row = "image " + std::to_string(i) + " (" + std::to_string(width) + " px)";
        EXPECT_EQ(width, height) << row << ": square";
        EXPECT_EQ(u16(*group, e + 6), 32) << row << ": bits per pixel in the directory";
        sizes.insert(width);

        // Bytes 12 and 13 of each entry give the ordinal of the RT_ICON resource that holds the
        // image, and bytes 8 to 11 give its size.
        const Bytes* image = find(res, kRtIcon, u16(*group, e + 12));
        ASSERT_NE(image, nullptr) << row << ": its icon resource is missing";
        EXPECT_EQ(image->size(), u32(*group, e + 8)) << row << ": size recorded in the directory";
        // 40 bytes covers the bitmap header read in the else branch; a PNG needs only 26.
        ASSERT_GE(image->size(), 40u) << row;
        if (u32(*image, 0) == 0x474E5089) {  // "\x89PNG"
            ASSERT_GE(image->size(), 26u) << row;
            EXPECT_EQ((*image)[24], 8) << row << ": PNG bit depth";
            EXPECT_EQ((*image)[25], 6) << row << ": PNG colour type RGBA";
        } else {
            EXPECT_EQ(u32(*image, 0), 40u) << row << ": BITMAPINFOHEADER";
            EXPECT_EQ(u32(*image, 4), width) << row << ": bitmap width";
            // The bitmap height counts colour rows and mask rows together, so a 32 px image
            // records 64.
            EXPECT_EQ(u32(*image, 8), 2 * height) << row << ": bitmap height (colour + mask)";
            EXPECT_EQ(u16(*image, 14), 32) << row << ": bitmap bits per pixel";
        }
    }
    // Because sizes is a set, a duplicated size shows up here only as a missing one, and the count
    // check below catches the extra image.
    EXPECT_EQ(sizes, (std::set<unsigned>{16, 24, 32, 48, 64, 256}));
    EXPECT_EQ(count, 6);
}

TEST_F(WindowsResources, CommonControlsManifest) {
    const Bytes* data = find(res, kRtManifest, 1);
    ASSERT_NE(data, nullptr) << "no manifest resource 1";
    // The manifest is checked as plain text. Each needle must occur somewhere, without XML
    // parsing, so spacing and quoting inside each needle must match exactly.
    const std::string xml(data->begin(), data->end());
    for (const char* needle : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                               "publicKeyToken=\"6595b64144ccf1df\"", "processorArchitecture=\"*\"",
                               "<dependentAssembly>"}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << "manifest lacks " << needle;
    }
}

}  // namespace
