/*
 * Pins down how a channel name is cut from a command line: the option matches case-sensitively
 * with both dashes, even inside another word, and the rest is kept untrimmed.
 */
#include <gtest/gtest.h>

#include "host/command_line.h"

namespace {

struct NameCase {
  const wchar_t* commandLine;
  const wchar_t* expectedName;  // empty: no usable name
};

TEST(ChannelNameFromCommandLine, TakesEverythingAfterTheFirstExactOption) {
  // With two options the first wins: --shm=a--shm=b gives a--shm=b.
  const NameCase cases[] = {
      {nullptr, L""},
      {L"", L""},
      {L"--shm=", L""},
      {L"--SHM=Abc", L""},
      {L"-shm=Abc", L""},
      {L"--shm=Abc", L"Abc"},
      {L"/x --shm=Abc /y", L"Abc /y"},
      {L"--shm=\"quoted name\" ", L"\"quoted name\" "},
      {L"--shm=a--shm=b", L"a--shm=b"},
      {L"x--shm=Abc", L"Abc"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(Vx::ChannelNameFromCommandLine(c.commandLine), c.expectedName)
        << (c.commandLine ? c.commandLine : L"(null)");
  }
}

}  // namespace
