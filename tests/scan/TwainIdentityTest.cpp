/*
 * Checks the values TTwainIdentity puts into its TW_IDENTITY record and how its setters translate
 * to the stored form. The tests write through the typed interface and mostly read the raw record,
 * since that is the form the TWAIN protocol defines. No source manager takes part: the identities
 * are built with a null argument.
 */
#include "scan/TwainIdentity.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(TwainIdentity, StartsAsAnApplicationOfTheUsersLocale) {
  TTwainIdentity Identity(nullptr);
  const TW_IDENTITY& R = Identity.Record();
  EXPECT_EQ(TW_UINT32(R.Id), 0u);
  // The user-locale language is -1 in the protocol, which an unsigned 16-bit field shows as
  // 0xFFFF.
  EXPECT_EQ(R.Version.Language, 0xFFFF);
  EXPECT_EQ(R.Version.Country, 1);
  EXPECT_EQ(R.Version.MajorNum, 1);
  EXPECT_EQ(R.ProtocolMajor, 1);
  EXPECT_EQ(R.ProtocolMinor, 9);
  EXPECT_EQ(TW_UINT32(R.SupportedGroups), DG_CONTROL | DG_IMAGE);
  EXPECT_EQ(Identity.VersionInfo(), "Application name");
  EXPECT_EQ(Identity.ProductName(), "App product name");
}

TEST(TwainIdentity, StoresTheProtocolsLanguageCodes) {
  const struct {
    TTwainLanguage Language;
    TW_UINT16 Stored;
  } Cases[] = {{TTwainLanguage::tlUsEnglish, 13},
               {TTwainLanguage::tlUserLocale, 0xFFFF},
               {TTwainLanguage::tlDanish, 0},
               {TTwainLanguage::tlGerman, 6}};
  for (const auto& Case : Cases) {
    TTwainIdentity Identity(nullptr);
    Identity.SetLanguage(Case.Language);
    EXPECT_EQ(Identity.Record().Version.Language, Case.Stored);
    EXPECT_EQ(Identity.Language(), Case.Language);
  }
}

// Bit 1 is set even when no group is chosen; the first flag adds 2 and the second adds 4, so both
// together give 7.
TEST(TwainIdentity, AlwaysAnnouncesTheControlGroup) {
  const struct {
    TTwainGroups Groups;
    TW_UINT32 Stored;
  } Cases[] = {{{false, false}, 1}, {{true, false}, 3}, {{false, true}, 5}, {{true, true}, 7}};
  for (const auto& Case : Cases) {
    TTwainIdentity Identity(nullptr);
    Identity.SetGroups(Case.Groups);
    EXPECT_EQ(TW_UINT32(Identity.Record().SupportedGroups), Case.Stored);
  }
}

// A name of exactly 34 characters fills the field and leaves no room for a terminating zero, so
// reading has to stop at the field's size.
TEST(TwainIdentity, TextFieldsKeepAtMostTheir34Bytes) {
  const std::string Forty(40, 'n');
  const struct {
    std::string Written, Read;
  } Cases[] = {{Forty, Forty.substr(0, 34)},
               {std::string(34, 'x'), std::string(34, 'x')},
               {"Scanner", "Scanner"},
               {"", ""}};
  for (const auto& Case : Cases) {
    TTwainIdentity Identity(nullptr);
    // A long name is written first so that a shorter one must hide it: after "Scanner", no
    // leftover 'z' may be read back.
    Identity.SetProductName(std::string(33, 'z'));
    Identity.SetProductName(Case.Written);
    EXPECT_EQ(Identity.ProductName(), Case.Read) << Case.Written;
    // The default manufacturer begins with 'A', which a write running past the product name would
    // replace.
    EXPECT_EQ(Identity.Record().Manufacturer[0], 'A') << "the next field stays untouched";
  }
}

TEST(TwainIdentity, AssignCopiesTheWholeRecord) {
  TTwainIdentity From(nullptr), To(nullptr);
  From.Record().Id = 77;
  From.SetProductName("Flatbed");
  To.Assign(From);
  // Comparing raw bytes also covers the fields the test never set and the unused tails of the
  // texts.
  EXPECT_EQ(std::memcmp(&From.Record(), &To.Record(), sizeof(TW_IDENTITY)), 0);
}

} // namespace
} // namespace vellora
