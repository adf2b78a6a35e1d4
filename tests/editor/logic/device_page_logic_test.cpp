// The device page's byte images, address table and layout, without a window.
#include <gtest/gtest.h>

#include "common/model_file.h"
#include "editor/logic/amp_model_image.h"
#include "editor/logic/device_address_codes.h"
#include "editor/logic/device_page_layout.h"
#include "editor/logic/impulse_response_header.h"
#include "editor/logic/name_field.h"

#include <array>
#include <string>
#include <vector>

namespace
{

using namespace halvex;
using Bytes = std::vector<std::uint8_t>;

// Copies the image's 60-byte amplifier header into a vector, so a whole header compares in one
// expectation and a mismatch prints every byte.
Bytes headerBytes(const AmpModelImage& image)
{
    return Bytes(image.ampHeader(), image.ampHeader() + 60);
}

// Packs each float as four little-endian bytes, in the order given, the way the header stores its
// band values; three triples give the 36 bytes that follow the first 24 header bytes.
Bytes floatBytes(std::initializer_list<float> values)
{
    Bytes bytes;
    for (float v : values)
    {
        std::uint8_t b[4];
        halvex::putFloatLe(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// The image as the page starts it: resetAmpParameters run on a default image, with no model
// loaded.
AmpModelImage startImage()
{
    AmpModelImage image;
    resetAmpParameters(image);
    return image;
}

TEST(DeviceAddressCodes, TableOfAddressesAndCommands)
{
    struct Case
    {
        int slot;
        std::uint32_t parameters, irHeader;
        std::uint8_t ampCommit, irCommit;
        std::uint32_t ampStoreFirst, irStoreFirst;
    };
    // The rows follow one pattern per slot s: parameters at 0x10000000 + s x 0x20000000, IR header
    // 0x10000000 above that, commits 2s+1 and 2s+2, and store bases 0xF0000000 + s x 0x200, with
    // the IR base 0x100 higher.
    const Case cases[] = {
        {0, 0x10000000, 0x20000000, 1, 2, 0xF0000000, 0xF0000100},
        {1, 0x30000000, 0x40000000, 3, 4, 0xF0000200, 0xF0000300},
        {2, 0x50000000, 0x60000000, 5, 6, 0xF0000400, 0xF0000500},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DeviceAddressCodes::ampParameters(c.slot), c.parameters) << c.slot;
        EXPECT_EQ(DeviceAddressCodes::irHeader(c.slot), c.irHeader) << c.slot;
        EXPECT_EQ(DeviceAddressCodes::ampCommit(c.slot), c.ampCommit) << c.slot;
        EXPECT_EQ(DeviceAddressCodes::irCommit(c.slot), c.irCommit) << c.slot;
        EXPECT_EQ(DeviceAddressCodes::ampStore(c.slot, 0), c.ampStoreFirst) << c.slot;
        EXPECT_EQ(DeviceAddressCodes::irStore(c.slot, 0), c.irStoreFirst) << c.slot;
    }
    // Preset "200" (index 199) on amplifier slot 1 and on the panel's slot 0.
    EXPECT_EQ(DeviceAddressCodes::ampStore(1, 199), 0xF00002C7u);
    // Preset index 199 is 0xC7 added to the slot's base: 0xF0000200 + 0xC7 for amplifier slot 1
    // above, 0xF0000100 + 0xC7 for the panel's slot 0 here.
    EXPECT_EQ(DeviceAddressCodes::irStore(0, 199), 0xF00001C7u);
    EXPECT_EQ(DeviceAddressCodes::kBlock, 0u);
    EXPECT_EQ(DeviceAddressCodes::kCommit, 0xA0000000u);
    EXPECT_EQ(DeviceAddressCodes::kStoreByte, 0);
}

TEST(AmpModelImage, StartsWithTheDefaultHeaderAndNoModel)
{
    const AmpModelImage image = startImage();
    // 24 bytes: the tag with version digit '2', zeros through byte 17, then 100, 100, 60, 30 and
    // two zero bytes; the nine band floats bring it to 60.
    Bytes expected = {'A', 'M', '2', 0, 0, 0, 0,   0,   0,  0,  0, 0,
                      0,   0,   0,   0, 0, 0, 100, 100, 60, 30, 0, 0};
    const Bytes bands = floatBytes({100, -6, 6, 2000, -6, 6, 4000, -6, 6});
    expected.insert(expected.end(), bands.begin(), bands.end());
    EXPECT_EQ(headerBytes(image), expected);
    EXPECT_EQ(image.modelLength, 0);
    EXPECT_EQ(image.modelVersion, 2);
    EXPECT_EQ(image.blockLength(), 60);
    EXPECT_EQ(exportExtension(image), "am2Data");
}

TEST(AmpModelImage, ResetKeepsNameReservedBytesAndBody)
{
    AmpModelImage image = startImage();
    // A 60-byte header plus a 6144-byte body, with each byte set from its index so a shifted or
    // dropped byte shows up; byte 2 is the header's version digit.
    Bytes file(60 + 6144);
    for (std::size_t i = 0; i < file.size(); ++i)
    {
        file[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    file[2] = '4';
    ASSERT_EQ(importAmFile(image, "x.am4Data", file.data(), static_cast<int>(file.size())),
              AmImport::ModelFile);
    resetAmpParameters(image);

    // After the reset the header is version 4's defaults, except that the 14 name bytes (file
    // bytes 4 to 17) and the two reserved bytes (22 and 23) survive from the import.
    halvex::AmpParameterBlock expected = halvex::defaultAmpParameters('4');
    std::copy(file.begin() + 4, file.begin() + 18, expected.name.begin());
    expected.reserved = {file[22], file[23]};
    const auto encoded = halvex::encodeAmpParameterBlock(expected);
    EXPECT_EQ(headerBytes(image), Bytes(encoded.begin(), encoded.end()));
    EXPECT_EQ(Bytes(image.modelBody(), image.modelBody() + 6144),
              Bytes(file.begin() + 60, file.end()));
    EXPECT_EQ(image.modelLength, 6144);
    EXPECT_EQ(image.modelVersion, 4);
}

TEST(AmpModelImage, ImportRules)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        std::uint8_t headerDigit; // byte 2 of the file, for model files
        AmImport result;
        int modelVersion;
        std::uint8_t versionByte;
        int modelLength;
    };
    // The rows show that an .amNData file is a 60-byte header plus a body of up to 14080 bytes
    // (size 59 or 14141 does not fit) and that a bare .amN file is all body, up to 14080. The
    // version comes from the name's digits, or 0 without digits: a header digit of '9' or '0'
    // still gives 4, yet '2' gives 2. A name without a dot is not a model, and a refused file
    // leaves the start image's version 2.
    const Case cases[] = {
        {"x.am3Data", 6204, '3', AmImport::ModelFile, 3, '3', 6144},
        {"X.AM4DATA", 7868, '4', AmImport::ModelFile, 4, '4', 7808},
        {"x.am4Data", 7868, '9', AmImport::ModelFile, 4, '4', 7808},
        {"x.am4Data", 7868, '0', AmImport::ModelFile, 4, '4', 7808},
        {"x.am3Data", 6204, '2', AmImport::ModelFile, 2, '2', 6144},
        {"x.amData", 6204, 'Z', AmImport::ModelFile, 0, '0', 6144},
        {"x.am3Data", 60, '3', AmImport::ModelFile, 3, '3', 0},
        {"x.am3Data", 14140, '3', AmImport::ModelFile, 3, '3', 14080},
        {"x.am2", 6144, 0, AmImport::BareBody, 2, '2', 6144},
        {"a.b.am2", 6144, 0, AmImport::BareBody, 2, '2', 6144},
        {"x.am3lossrec", 408, 0, AmImport::BareBody, 3, '3', 408},
        {"x.am4", 14080, 0, AmImport::BareBody, 4, '4', 14080},
        {"x.am", 10, 0, AmImport::BareBody, 0, '0', 10},
        {"x.am3", 0, 0, AmImport::BareBody, 3, '3', 0},
        {"x.wav", 6144, 0, AmImport::NotAModel, 2, '2', 0},
        {"am3Data", 6204, '3', AmImport::NotAModel, 2, '2', 0},
        {"x.am3Data", 14141, '3', AmImport::DoesNotFit, 2, '2', 0},
        {"x.am3Data", 59, '3', AmImport::DoesNotFit, 2, '2', 0},
        {"x.am3", 14081, 0, AmImport::DoesNotFit, 2, '2', 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size) + " bytes");
        AmpModelImage image = startImage();
        // A name other than the default, so a bare-body import can be seen to keep it.
        const std::uint8_t startName[] = {'O', 'l', 'd'};
        std::copy(startName, startName + 3, image.ampHeader() + 4);
        const AmpModelImage before = image;

        Bytes file(c.size);
        for (std::size_t i = 0; i < file.size(); ++i)
        {
            file[i] = static_cast<std::uint8_t>(i % 251);
        }
        // Byte 2 exists only in files of three bytes or more; the zero-byte case stays empty.
        if (file.size() > 2)
        {
            file[2] = c.headerDigit;
        }
        EXPECT_EQ(importAmFile(image, c.name, file.data(), static_cast<int>(file.size())),
                  c.result);
        EXPECT_EQ(image.modelVersion, c.modelVersion);
        EXPECT_EQ(image.ampHeader()[2], c.versionByte);
        EXPECT_EQ(image.modelLength, c.modelLength);

        // Byte 2 tracks the version on its own and is checked above, so it is set back to the old
        // value on both sides before the remaining header bytes are compared.
        Bytes header = headerBytes(image);
        header[2] = before.ampHeader()[2];
        switch (c.result)
        {
        case AmImport::ModelFile:
        {
            Bytes fileHeader(file.begin(), file.begin() + 60);
            fileHeader[2] = before.ampHeader()[2];
            EXPECT_EQ(header, fileHeader);
            EXPECT_EQ(Bytes(image.modelBody(), image.modelBody() + c.modelLength),
                      Bytes(file.begin() + 60, file.end()));
            break;
        }
        case AmImport::BareBody:
            // Name and parameters stay; only the version digit follows the file's name.
            EXPECT_EQ(header, headerBytes(before));
            EXPECT_EQ(Bytes(image.modelBody(), image.modelBody() + c.modelLength), file);
            break;
        case AmImport::NotAModel:
        case AmImport::DoesNotFit:
            EXPECT_EQ(image.bytes, before.bytes);
            break;
        }
    }
}

// A version too large for an int stops at 2147483647; byte 2 keeps only the low eight bits of that
// plus '0', 0x8000002F truncated to 0x2F.
TEST(AmpModelImage, VersionNumbersFromNamesNeverOverflow)
{
    AmpModelImage image = startImage();
    const Bytes body(16, 1);
    EXPECT_EQ(importAmFile(image, "x.am99999999999999", body.data(), 16), AmImport::BareBody);
    EXPECT_EQ(image.modelVersion, 2147483647);
    EXPECT_EQ(exportExtension(image), "am2147483647Data");
    EXPECT_EQ(image.ampHeader()[2], static_cast<std::uint8_t>(2147483647u + '0'));
}

TEST(NameField, KeepsThirteenLowBytesAndEndsInZeros)
{
    struct Case
    {
        std::u32string name;
        Bytes field;
    };
    // Each code point keeps only its low byte (U+20AC gives 0xAC, U+1F3B8 gives 0xB8); a 16-letter
    // name keeps 13 and the 14th byte is zero.
    const Case cases[] = {
        {U"ABCDEFGHIJKLMNOP", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 0}},
        {U"", Bytes(14, 0)},
        {U"Ab\u00e9", {'A', 'b', 0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {U"\u0152\u20ac\U0001F3B8", {0x52, 0xAC, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // The field with two guard bytes right behind it.
        struct
        {
            std::array<std::uint8_t, 14> name;
            std::array<std::uint8_t, 2> guard;
        } field;
        // No padding lies between the arrays, so the guard bytes sit right after the 14-byte name
        // and a stray 15th write would land in guard[0].
        static_assert(sizeof(field) == 16);
        field.name.fill(0xEE);
        field.guard.fill(0xEE);
        halvex::stampModelName(field.name, presetNameBytes(c.name));
        EXPECT_EQ(Bytes(field.name.begin(), field.name.end()), c.field);
        EXPECT_EQ(field.guard[0], 0xEE) << "wrote past the field";
    }
}

TEST(ImpulseResponseHeader, DefaultsLengthsAndRoundTrip)
{
    ImpulseResponseImage image;
    // A new image's IR header is all zeros until a header is set.
    EXPECT_EQ(Bytes(image.irHeader(), image.irHeader() + 20), Bytes(20, 0));
    image.setHeader(ImpulseResponseHeader{});
    // The default header: tag "CAB", a zero byte, 14 name bytes, length choice 1 at byte 18 and
    // level 64 at byte 19.
    EXPECT_EQ(Bytes(image.irHeader(), image.irHeader() + 20),
              Bytes({'C', 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64}));
    EXPECT_EQ(irSampleCount(image), 1024);
    // 3092 is the 20-byte header plus 1024 samples of three bytes; 6164 below is the same for 2048
    // samples.
    EXPECT_EQ(irBlockLength(image), 3092);

    // Only choice 1 gives the short block; 2, and also out-of-range 0 and 7, give the long one.
    const std::pair<std::uint8_t, int> lengths[] = {{1, 3092}, {2, 6164}, {0, 6164}, {7, 6164}};
    for (const auto& [choice, length] : lengths)
    {
        ImpulseResponseHeader h;
        h.lengthChoice = choice;
        image.setHeader(h);
        EXPECT_EQ(irBlockLength(image), length) << int(choice);
    }

    ImpulseResponseHeader h;
    h.tag = {'X', 'Y', 'Z'};
    h.zero = 9;
    halvex::stampModelName(h.name, "Cab");
    h.lengthChoice = 2;
    h.level = 127;
    const auto bytes = encodeImpulseResponseHeader(h);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              Bytes({'X', 'Y', 'Z', 9, 'C', 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 127}));
    EXPECT_EQ(encodeImpulseResponseHeader(decodeImpulseResponseHeader(bytes.data())), bytes);
}

TEST(DevicePageLayout, PageOfTheMainWindow)
{
    // Amplifier controls fill the left 520 pixels; the IR panel takes the last 130, from y 70 to
    // the bottom. The three 153-wide buttons in each row start at x 10, 168 and 326, and the band
    // rows are 100 high from y 95.
    const DevicePageLayout l = devicePageLayout(650, 510);
    EXPECT_EQ(l.irPanel, (Box{520, 70, 130, 440}));
    EXPECT_EQ(l.ampCaption, (Box{0, 0, 520, 30}));
    EXPECT_EQ(l.initButton, (Box{10, 30, 153, 30}));
    EXPECT_EQ(l.sendButton, (Box{168, 30, 153, 30}));
    EXPECT_EQ(l.saveButton, (Box{326, 30, 153, 30}));
    EXPECT_EQ(l.importButton, (Box{10, 65, 153, 30}));
    EXPECT_EQ(l.exportButton, (Box{168, 65, 153, 30}));
    EXPECT_EQ(l.ampSlotBox, (Box{326, 65, 153, 30}));
    EXPECT_EQ(l.linkButton, (Box{530, 10, 110, 50}));
    EXPECT_EQ(l.bands[0], (Box{0, 95, 520, 100}));
    EXPECT_EQ(l.bands[1], (Box{0, 195, 520, 100}));
    EXPECT_EQ(l.bands[2], (Box{0, 295, 520, 100}));
    EXPECT_EQ(l.gainRange, (Box{0, 395, 320, 100}));
    EXPECT_EQ(l.mixKnob, (Box{320, 395, 100, 100}));
    EXPECT_EQ(l.levelKnob, (Box{420, 395, 100, 100}));
    EXPECT_EQ(l.dividerX, 524);
    EXPECT_EQ(l.dividerY, 70);
}

TEST(DevicePageLayout, ShortPagesRunOutOfRowsWithoutNegativeHeights)
{
    // At height 250 the second band row is cut to 55 (195 to 250) and every later row gets height
    // 0 at the bottom edge.
    const DevicePageLayout l = devicePageLayout(650, 250);
    EXPECT_EQ(l.bands[1], (Box{0, 195, 520, 55}));
    EXPECT_EQ(l.bands[2], (Box{0, 250, 520, 0}));
    EXPECT_EQ(l.gainRange.height, 0);
    EXPECT_EQ(l.irPanel, (Box{520, 70, 130, 180}));

    const DevicePageLayout tiny = devicePageLayout(0, 0);
    EXPECT_EQ(tiny.initButton.height, 0);
    EXPECT_EQ(tiny.irPanel, (Box{0, 0, 0, 0}));
}

TEST(IrPanelLayout, ColumnWithEqualGaps)
{
    // Items take 5 x 30 + 100 = 250 of the 440 pixels; the other 190 split into five gaps of 38,
    // so the import button ends at 60 and the send button starts at 98. Buttons are inset 13 on
    // each side, leaving 104.
    const IrPanelLayout l = irPanelLayout(130, 440);
    EXPECT_EQ(l.irCaption, (Box{13, 0, 104, 30}));
    EXPECT_EQ(l.irImportButton, (Box{13, 30, 104, 30}));
    EXPECT_EQ(l.irSendButton, (Box{13, 98, 104, 30}));
    EXPECT_EQ(l.irSaveButton, (Box{13, 166, 104, 30}));
    EXPECT_EQ(l.irLevelKnob, (Box{0, 234, 130, 100}));
    EXPECT_EQ(l.lengthBox, (Box{13, 372, 104, 30}));

    // Under 250 pixels the gaps vanish and the last items get what is left.
    const IrPanelLayout shortPanel = irPanelLayout(130, 200);
    // With 200 pixels the items stack without gaps at 30-pixel steps; the knob at 120 gets the 80
    // left and the length box starts at 200 with height 0.
    EXPECT_EQ(shortPanel.irSendButton, (Box{13, 60, 104, 30}));
    EXPECT_EQ(shortPanel.irLevelKnob, (Box{0, 120, 130, 80}));
    EXPECT_EQ(shortPanel.lengthBox, (Box{13, 200, 104, 0}));
}

} // namespace
