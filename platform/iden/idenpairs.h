// The identification record's own data, shared by the type library and its dialog
// companion: the keys of section "IdenInfo" other than "Prefix" and "ObjectID", with
// their values, in file order.
#pragma once

#include <string>
#include <utility>
#include <vector>

using IdenPairs = std::vector<std::pair<std::string, std::string>>;

// "Prefix" and "ObjectID" are the setup's own keys of the section, never the type's.
inline bool IdenOwnKey(const std::string &key) { return key != "Prefix" && key != "ObjectID"; }
