// The wizard's same-folder check takes two spellings of a folder as one exactly when the
// machine's file names do.

#include <gtest/gtest.h>

#include "machine/unicode.h"
#include "machine/winpath.h"
#include "support/fresh_machine.h"
#include "ui/UiServices.h"
#include "wizard/ConversionRun.h"
#include "wizard/CorvaneBrandConverterDlg.h"
#include "wizard/MachineWizardSystem.h"
#include "support/doubles/ScriptedWizardUi.h"

namespace {

std::string Utf8(char32_t c) {
    std::string out;
    machine::AppendUtf8(c, out);
    return out;
}

TEST(WizardNames, FoldAgreesWithFileNamesOverThePlane) {
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string name = Utf8(c);
        const std::string upper = Utf8(machine::UpperCaseUnit(static_cast<char16_t>(c)));
        ASSERT_EQ(UiFoldCase(name), machine::FoldCase(name)) << std::hex << int(c);
        ASSERT_EQ(UiFoldCase(upper), UiFoldCase(name)) << std::hex << int(c);
    }
}

class WizardNamesTest : public FreshMachineTest {
protected:
    CCorvaneBrandConverterApp app;
    MachineWizardSystem system;
    ScriptedWizardUi ui;
    CCorvaneBrandConverterDlg page{app, ui, system};
};

TEST_F(WizardNamesTest, SameFolderCheckTakesCaseVariantsOfEveryScriptAsOne) {
    struct Row {
        const char* what;
        const char* name;  // the installed folder
        const char* other; // the spelling typed as the new location
        bool same;         // false: `other` is a folder of its own
    };
    const Row rows[] = {
        {"latin extended-a",
         "\xC4\x80"
         "ber",
         "\xC4\x81"
         "BER",
         true}, // Āber / āBER
        {"latin extended-b",
         "\xC6\x81"
         "rand",
         "\xC9\x93"
         "rand",
         true}, // Ɓ / ɓ
        {"dotless i",
         "\xC4\xB1"
         "nk",
         "INK", true},                                           // ınk / INK
        {"greek", "\xCF\x90\xCE\xB9", "\xCE\x92\xCE\x99", true}, // ϐι / ΒΙ
        {"cyrillic", "\xD3\x81", "\xD3\x82", true},              // Ӂ / ӂ
        {"georgian", "\xE1\x83\x90", "\xE1\xB2\x90", true},
        {"circled letters",
         "\xE2\x92\xB6"
         "x",
         "\xE2\x93\x90"
         "X",
         true}, // Ⓐx / ⓐX
        {"sharp s",
         "Stra\xC3\x9F"
         "e",
         "STRA\xE1\xBA\x9E"
         "E",
         false}, // ß / ẞ
        {"dotted capital I",
         "\xC4\xB0"
         "nk",
         "ink", false}, // İnk / ink
        {"kelvin sign",
         "\xE2\x84\xAA"
         "elvin",
         "Kelvin", false},
    };
    const std::string pf = driveC() + "/Program Files/";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteHostFile(pf + row.name + "/app-resources.dat", "old");
        if (!row.same) {
            WriteHostFile(pf + row.other + "/app-resources.dat", "new");
        }
        ui.messages.clear();
        ui.oldLocation = std::string("C:\\Program Files\\") + row.name;
        ui.newLocation = std::string("C:\\Program Files\\") + row.other;
        const ConvertResult result = page.OnConvert();
        EXPECT_EQ(result, row.same ? ConvertResult::kRejected : ConvertResult::kConverted);
        ASSERT_EQ(ui.messages.size(), 1u);
        if (row.same) {
            EXPECT_EQ(ui.messages[0].text, page1::kSameLocation);
        } else {
            // The run took over and stopped at the first brand file, which holds no brand.
            EXPECT_EQ(ui.messages[0].text.rfind(
                          "Failed to decode branding information for old brand:\n\n", 0),
                      0u)
                << ui.messages[0].text;
        }
        // The file system agrees: one folder, or two.
        EXPECT_EQ(machine::EqualsNoCase(row.name, row.other), row.same);
    }
}

} // namespace
