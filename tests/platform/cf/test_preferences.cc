// Integer application preferences from the environment and the per-user preferences file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ZelCfPreferences.h"

namespace {

// Points XDG_CONFIG_HOME at a new temporary directory for the life of the object, so a test
// neither reads nor changes the user's own preferences.
struct ConfigHome {
  ConfigHome() {
    char pattern[] = "/tmp/zel-preferences-XXXXXX";
    dir = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    mkdir((dir + "/zel").c_str(), 0700);
    mkdir((dir + "/zel/preferences").c_str(), 0700);
  }
  // The file goes first and then the directories from the inside out, because rmdir removes only
  // empty ones. Clearing the override variable keeps one test's value from reaching the next.
  ~ConfigHome() {
    unlink(file().c_str());
    rmdir((dir + "/zel/preferences").c_str());
    rmdir((dir + "/zel").c_str());
    rmdir(dir.c_str());
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("org_zel_Editor_force2DDepth");
  }
  std::string file() const { return dir + "/zel/preferences/org.zel.Editor.json"; }
  void write(const char *json) const {
    // Mode "w" truncates, so each write replaces the previous contents.
    FILE *f = fopen(file().c_str(), "w");
    fputs(json, f);
    fclose(f);
  }
  std::string dir;
};

long read(bool *exists) { return CFPreferencesGetAppIntegerValue("force2DDepth", "org.zel.Editor", exists); }

TEST(Preferences, FileValuesByKind) {
  ConfigHome home;
  bool exists = true;
  EXPECT_EQ(read(&exists), 0);  // no file
  EXPECT_FALSE(exists);
  struct Case {
    const char *json;
    long value;
    bool exists;
  };
  // A boolean counts as 0 or 1 and a string counts if it holds a whole number; a fraction does
  // not. The exists flag separates a stored 0 from no usable value.
  for (Case c : {Case{"{\"force2DDepth\": 7}", 7, true}, Case{"{\"force2DDepth\": true}", 1, true},
                 Case{"{\"force2DDepth\": \"0\"}", 0, true}, Case{"{\"force2DDepth\": \"yes\"}", 0, false},
                 Case{"{\"force2DDepth\": 1.5}", 0, false}, Case{"{\"other\": 1}", 0, false},
                 Case{"[1, 2]", 0, false}, Case{"not json", 0, false}}) {
    SCOPED_TRACE(c.json);
    home.write(c.json);
    EXPECT_EQ(read(&exists), c.value);
    EXPECT_EQ(exists, c.exists);
  }
}

TEST(Preferences, TheEnvironmentComesFirst) {
  ConfigHome home;
  home.write("{\"force2DDepth\": 1}");
  // The variable name is the application identifier with its dots turned into underscores, then an
  // underscore and the key. The file says 1, so reading 0 proves which source won.
  setenv("org_zel_Editor_force2DDepth", "0", 1);
  bool exists = false;
  EXPECT_EQ(read(&exists), 0);
  EXPECT_TRUE(exists);
  setenv("org_zel_Editor_force2DDepth", "-12", 1);
  // The exists pointer may be null.
  EXPECT_EQ(read(nullptr), -12);
  // A value that is not a whole number does not count, and the file is not consulted instead.
  setenv("org_zel_Editor_force2DDepth", "2x", 1);
  EXPECT_EQ(read(&exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(nullptr, "org.zel.Editor", &exists), 0);
  EXPECT_FALSE(exists);
}

}  // namespace
