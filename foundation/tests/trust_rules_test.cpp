// The checker's pure rules: signer names from decoded subjects, the reference policy, path rules.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <string>
#include <vector>

#include "foundation/trust_path.h"
#include "foundation/trust_policy.h"
#include "foundation/trust_subject.h"

namespace {

// A subject as the decoder gives it: groups of attributes (one group per relative name), each value
// held with its own length, so values with quotes or a NUL inside are laid out exactly.
struct NameAttribute {
  const char* oid;
  std::wstring value;
  DWORD type;
};
using NameGroups = std::vector<std::vector<NameAttribute>>;

// Lays a NameGroups value out as the CERT_NAME_INFO that the signer rule reads. The structures
// hold raw pointers into the members of this object, so what get() returns is good only while the
// object lives and stays where it is. Copying it would leave the copy's info_ aimed at the
// source's storage.
class DecodedSubject {
 public:
  explicit DecodedSubject(const NameGroups& groups) : groups_(groups) {
    // This walks the member copy, not the constructor's argument, because pbData is pointed
    // straight into these strings. Nothing may change groups_ afterwards.
    for (std::vector<NameAttribute>& group : groups_) {
      std::vector<CERT_RDN_ATTR> attributes;
      for (NameAttribute& a : group) {
        CERT_RDN_ATTR attribute{};
        attribute.pszObjId = const_cast<char*>(a.oid);
        attribute.dwValueType = a.type;
        // Lengths are in bytes and leave out the terminator: a UTF-8 or BMP typed "abcd" is four
        // two-byte characters on Windows, so cbData is 8. A NUL inside the value counts like any
        // other character. An empty value gives cbData 0, and &a.value[0] is then still a valid
        // pointer, to the string's own terminator.
        if (a.type == CERT_RDN_UTF8_STRING || a.type == CERT_RDN_BMP_STRING) {
          attribute.Value.cbData = static_cast<DWORD>(a.value.size() * sizeof(wchar_t));
          attribute.Value.pbData = reinterpret_cast<BYTE*>(&a.value[0]);
        } else {
          // 8-bit strings come as their bytes.
          bytes_.emplace_back(a.value.begin(), a.value.end());
          attribute.Value.cbData = static_cast<DWORD>(bytes_.back().size());
          attribute.Value.pbData = reinterpret_cast<BYTE*>(&bytes_.back()[0]);
        }
        attributes.push_back(attribute);
      }
      attributes_.push_back(attributes);
    }
    // The array pointers are taken from the stored vectors, since the local `attributes` of the
    // first loop is gone after each turn and a pointer to its data would dangle.
    for (std::vector<CERT_RDN_ATTR>& attributes : attributes_) {
      rdns_.push_back(CERT_RDN{static_cast<DWORD>(attributes.size()), attributes.data()});
    }
    // Taken once rdns_ has stopped growing, because a push_back can move its array. An empty
    // subject ends up with cRDN 0, and then nothing may read rgRDN.
    info_.cRDN = static_cast<DWORD>(rdns_.size());
    info_.rgRDN = rdns_.data();
  }
  const CERT_NAME_INFO* get() const { return &info_; }

 private:
  // Being a copy, it lets a test pass a braced temporary to the constructor and use get() in later
  // statements.
  NameGroups groups_;
  // A list, because its elements stay put when more are added. A short std::string keeps its
  // characters inside the object, so in a vector a reallocation would leave earlier pbData
  // pointers dangling.
  std::list<std::string> bytes_;
  std::vector<std::vector<CERT_RDN_ATTR>> attributes_;
  std::vector<CERT_RDN> rdns_;
  CERT_NAME_INFO info_{};
};

// The type decides the memory layout as well as the tag: the UTF-8 and BMP types are stored as
// wide characters, and other types, such as IA5 or octet string, are narrowed to one byte per
// character.
NameAttribute Cn(const std::wstring& value, DWORD type = CERT_RDN_UTF8_STRING) {
  return {szOID_COMMON_NAME, value, type};
}
NameAttribute Ou(const std::wstring& value) {
  return {szOID_ORGANIZATIONAL_UNIT_NAME, value, CERT_RDN_UTF8_STRING};
}
NameAttribute O(const std::wstring& value) {
  return {szOID_ORGANIZATION_NAME, value, CERT_RDN_UTF8_STRING};
}
NameAttribute C() { return {szOID_COUNTRY_NAME, L"CN", CERT_RDN_PRINTABLE_STRING}; }

// `capacity` is the character count handed to SignerFromSubject, and `signer` is the whole text
// expected in the buffer afterwards, with an empty string meaning that no name was given.
struct SubjectCase {
  const char* label;
  NameGroups subject;
  size_t capacity;
  std::wstring signer;
};

// The choice goes by attribute type before position: a CN is taken even when an OU stands ahead of
// it, and the OU counts only when there is no CN at all. The last rows fix the length rule at
// capacity 5: "abcd" fits with its terminator, "abcde" loses its last character to the terminator,
// and "abcdef" gives an empty name.
TEST(TrustSubject, SignerNameFromTheDecodedSubject) {
  const std::wstring maker = L"Maker Software Co., Ltd.";
  const SubjectCase cases[] = {
      {"plain CN", {{C()}, {O(L"Maker")}, {Cn(L"Maker Ltd")}}, 511, L"Maker Ltd"},
      {"CN before O", {{Cn(L"First")}, {O(L"Maker")}}, 511, L"First"},
      {"CN with commas", {{C()}, {O(L"Maker")}, {Cn(maker)}}, 511, maker},
      {"printable CN", {{Cn(L"Maker Ltd", CERT_RDN_PRINTABLE_STRING)}}, 511, L"Maker Ltd"},
      {"BMP CN", {{Cn(L"Maker Ltd", CERT_RDN_BMP_STRING)}}, 511, L"Maker Ltd"},
      {"NUL inside an 8-bit CN", {{Cn(std::wstring(L"Maker\0Ltd", 9), CERT_RDN_IA5_STRING)}}, 511,
       L""},
      {"no CN: the OU", {{C()}, {O(L"Maker")}, {Ou(L"unit.example")}}, 511, L"unit.example"},
      // An OU that carries "CN=<name>," is no CN.
      {"OU holding CN=", {{C()}, {Ou(L"CN=test.corvane.example,")}, {Cn(L"Crafted")}}, 511,
       L"Crafted"},
      {"only an OU holding CN=", {{C()}, {Ou(L"CN=test.corvane.example,")}}, 511,
       L"CN=test.corvane.example,"},
      {"O ending in CN=", {{C()}, {O(L"ACN=Evil")}, {Cn(L"Good")}}, 511, L"Good"},
      {"multi-valued group", {{C()}, {Ou(L"Dev"), Cn(L"Maker")}}, 511, L"Maker"},
      {"first CN wins", {{Cn(L"First")}, {Cn(L"Second")}}, 511, L"First"},
      {"neither CN nor OU", {{C()}, {O(L"Maker")}}, 511, L""},
      {"empty subject", {}, 511, L""},
      // Quotes are characters of the value; the name is the whole value.
      {"quote inside", {{Cn(maker + L"\"x")}}, 511, maker + L"\"x"},
      {"trailing quote", {{Cn(maker + L"\"")}}, 511, maker + L"\""},
      {"quoted whole", {{Cn(L"\"" + maker + L"\"")}}, 511, L"\"" + maker + L"\""},
      // A NUL inside would make the name read as its first part: no name at all.
      {"NUL inside", {{Cn(maker + std::wstring(1, L'\0') + L".evil")}}, 511, L""},
      {"NUL at the end", {{Cn(maker + std::wstring(1, L'\0'))}}, 511, L""},
      // A CN that is not text gives no name, and the OU does not stand in for it.
      {"CN of raw bytes", {{Ou(L"unit")}, {Cn(L"Maker", CERT_RDN_OCTET_STRING)}}, 511, L""},
      {"empty CN beside an OU", {{Ou(L"unit")}, {Cn(L"")}}, 511, L""},
      {"fits", {{Cn(L"abcd")}}, 5, L"abcd"},
      {"exactly the capacity: the last character goes", {{Cn(L"abcde")}}, 5, L"abcd"},
      {"longer than the capacity: no value", {{Cn(L"abcdef")}}, 5, L""},
  };
  for (const SubjectCase& c : cases) {
    DecodedSubject subject(c.subject);
    // Neither buffer starts out empty, so the rows that expect an empty name fail if the function
    // returns without writing a terminator.
    wchar_t signer[16] = L"stale";
    std::vector<wchar_t> big(600, L'x');
    // The rows with capacity 5 use the 16-character buffer, and those with 511 the 600-character
    // one, so the buffer is larger than the stated capacity in both cases.
    wchar_t* out = c.capacity < 16 ? signer : big.data();
    Vx::SignerFromSubject(subject.get(), out, c.capacity);
    EXPECT_EQ(std::wstring(out), c.signer) << c.label;
  }
}

TEST(TrustSubject, SignerNeverWrittenPastCapacity) {
  wchar_t buffer[8];
  // The filler marks untouched elements. With capacity 5, "abcd" takes indexes 0 to 3 and its
  // terminator index 4, so index 5 is the first one that must keep its '#'.
  for (wchar_t& c : buffer) c = L'#';
  DecodedSubject subject({{Cn(L"abcd")}});
  Vx::SignerFromSubject(subject.get(), buffer, 5);
  EXPECT_EQ(std::wstring(buffer), L"abcd");
  EXPECT_EQ(buffer[5], L'#');
}

// One row of the policy: the state of the reference, the state of the file under check, and the
// expected verdict. A signed side may still have an empty signer, which is a different case from
// an unsigned one.
struct PolicyCase {
  bool referenceSigned;
  const wchar_t* referenceSigner;
  bool fileSigned;
  const wchar_t* fileSigner;
  bool accepted;
};

// An unsigned reference, or one signed under a name outside the list, lets through unsigned files
// and files signed under a listed name. A reference with a listed name demands that same name, so
// even the other listed name is refused. Names compare exactly, letter case included. A file that
// shares an unlisted name with the reference gains nothing by it, and a signed reference with an
// empty name counts as unlisted.
TEST(TrustPolicy, ReferencePolicyTable) {
  const std::vector<std::wstring> trusted = {L"Maker Co., Ltd.", L"maker.example"};
  const PolicyCase cases[] = {
      // Reference not signed.
      {false, L"", false, L"", true},
      {false, L"", true, L"Maker Co., Ltd.", true},
      {false, L"", true, L"maker.example", true},
      {false, L"", true, L"Someone Else", false},
      {false, L"", true, L"MAKER.EXAMPLE", false},
      // Reference signed under a trusted name: only its own signer.
      {true, L"Maker Co., Ltd.", false, L"", false},
      {true, L"Maker Co., Ltd.", true, L"Maker Co., Ltd.", true},
      {true, L"Maker Co., Ltd.", true, L"maker.example", false},
      {true, L"Maker Co., Ltd.", true, L"Someone Else", false},
      {true, L"maker.example", true, L"maker.example", true},
      // Reference signed under another name.
      {true, L"Someone Else", false, L"", true},
      {true, L"Someone Else", true, L"Someone Else", false},
      {true, L"Someone Else", true, L"maker.example", true},
      {true, L"", true, L"Maker Co., Ltd.", true},
  };
  for (const PolicyCase& c : cases) {
    const Vx::VxReferenceState reference{c.referenceSigned, c.referenceSigner};
    EXPECT_EQ(Vx::AcceptByReferencePolicy(reference, c.fileSigned, c.fileSigner, trusted), c.accepted)
        << "reference " << c.referenceSigned << " '" << c.referenceSigner << "', file "
        << c.fileSigned << " '" << c.fileSigner << "'";
  }
}

// A path counts as absolute with a drive letter, colon and separator of either kind, or with two
// leading backslashes, even if nothing follows them. "C:a.dll" and "\a.dll" are refused because
// Windows completes them from the current directory or the current drive, so the file they name
// can change while the program runs.
TEST(TrustPath, AbsolutePaths) {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\a.dll", true}, {L"c:/a.dll", true},   {L"\\\\server\\share\\a.dll", true},
      {L"\\\\?\\C:\\a.dll", true}, {L"C:a.dll", false}, {L"\\a.dll", false},
      {L"a.dll", false},    {L"\\\\", true},      {L"\\", false}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Vx::IsAbsoluteTrustPath(c.path), c.absolute) << c.path;
}

// The separator stays on the result, so a relative name can be appended directly. The forward
// slash is looked for only when the path has no backslash, and a bare file name gives an empty
// directory.
TEST(TrustPath, ReferenceDirectory) {
  const struct {
    const wchar_t* modulePath;
    const wchar_t* directory;
  } cases[] = {
      {L"C:\\bin\\Tessark.dll", L"C:\\bin\\"},
      {L"C:\\bin/sub\\Tessark.dll", L"C:\\bin/sub\\"},
      {L"C:\\bin\\sub/Tessark.dll", L"C:\\bin\\"},  // a backslash wins over a later slash
      {L"C:/bin/Tessark.dll", L"C:/bin/"},
      {L"Tessark.dll", L""},
  };
  for (const auto& c : cases) {
    wchar_t directory[Vx::kTrustPathBuffer];
    Vx::ReferenceDirectoryOf(c.modulePath, directory);
    EXPECT_EQ(std::wstring(directory), std::wstring(c.directory)) << c.modulePath;
  }
}

// An absolute path ignores the reference directory, and a relative one is appended to it. The
// longest result accepted is 520 characters, however it was put together.
TEST(TrustPath, ResolveAgainstReferenceDirectoryWithinLimits) {
  wchar_t full[Vx::kTrustPathBuffer];
  ASSERT_TRUE(Vx::ResolveTrustPath(L"D:\\x\\a.dll", L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), L"D:\\x\\a.dll");
  ASSERT_TRUE(Vx::ResolveTrustPath(L"sub\\a.dll", L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), L"C:\\bin\\sub\\a.dll");

  EXPECT_FALSE(Vx::ResolveTrustPath(nullptr, L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_FALSE(Vx::ResolveTrustPath(L"", L"C:\\bin\\", full, Vx::kTrustPathBuffer));

  const std::wstring directory = L"C:\\bin\\";
  // The directory has 7 characters, so the name gets 513 and the joined path is exactly 520. One
  // more letter makes 521 and is refused.
  const std::wstring fits(520 - directory.size(), L'a');
  ASSERT_TRUE(Vx::ResolveTrustPath(fits.c_str(), directory.c_str(), full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full).size(), 520u);
  const std::wstring tooLong = fits + L"a";
  EXPECT_FALSE(Vx::ResolveTrustPath(tooLong.c_str(), directory.c_str(), full, Vx::kTrustPathBuffer));

  // The same limit without any joining: 3 characters of drive prefix and 517 letters make 520.
  const std::wstring absolute520 = L"C:\\" + std::wstring(517, L'a');
  EXPECT_TRUE(Vx::ResolveTrustPath(absolute520.c_str(), L"", full, Vx::kTrustPathBuffer));
  const std::wstring absolute521 = absolute520 + L"a";
  EXPECT_FALSE(Vx::ResolveTrustPath(absolute521.c_str(), L"", full, Vx::kTrustPathBuffer));
  // A caller's buffer that cannot take the whole path gets nothing rather than a cut path.
  EXPECT_FALSE(Vx::ResolveTrustPath(absolute520.c_str(), L"", full, 520));
  // The path needs 521 elements with its terminator, one more than the stated 520. After the
  // refusal the buffer reads as an empty string, so a caller that overlooks the result does not go
  // on with part of a path.
  EXPECT_EQ(full[0], L'\0');
}

// An empty reference directory is what ReferenceDirectoryOf gives for a bare module name, so this
// is the fallback for that case.
TEST(TrustPath, RelativeWithoutReferenceIsTakenAgainstCurrentDirectory) {
  wchar_t current[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::wstring expected(current, length);
  // Windows returns a drive's root with its backslash, as in "C:\", and other folders without one.
  if (expected.back() != L'\\') expected += L'\\';
  wchar_t full[Vx::kTrustPathBuffer];
  ASSERT_TRUE(Vx::ResolveTrustPath(L"a.dll", L"", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), expected + L"a.dll");
}

}  // namespace
