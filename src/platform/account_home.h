#pragma once
// The home folder that the password database gives the user who runs pelg:
// where that user's files lie when HOME does not say (unset in a service's
// environment, or naming no folder in a build sandbox).

#include <optional>
#include <string>

#include "platform/test_seam.h"

namespace pelg {

/// The home folder of the running user's entry in the password database;
/// none when there is no entry, or it names no home.
std::optional<std::string> accountHome();

/// For tests only: a stand-in for the password database (nullptr for none),
/// set for the guard's life.
using AccountHomeLookup = std::optional<std::string> (*)();
ScopedSeam<AccountHomeLookup> setAccountHomeLookupForTests(AccountHomeLookup lookup);

}  // namespace pelg
