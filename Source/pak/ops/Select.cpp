/*
 * Picks entries of a loaded archive by filter or by selector, reading the archive without changing
 * it. selectEntries puts each entry through the tags first and the patterns second, and notes
 * which patterns matched so that the caller can report the others. entriesNamed tries path, kept
 * name and id form in turn, going on to the next only when the one before found nothing.
 */
#include "pak/ops/Select.h"

#include "pak/format/EntryKey.h"
#include "pak/names/EntryPath.h"
#include "pak/names/Glob.h"
#include "pak/names/NameRules.h"

namespace gorv {
namespace pak {

Selection selectEntries(const LoadedArchive& archive, const std::vector<std::string>& patternTexts,
                        const std::vector<std::string>& tags, bool ignoreCase)
{
    const std::vector<Entry>& entries = archive.entries();
    Selection result;
    if (patternTexts.empty() && tags.empty()) {
        result.picked.assign(entries.size(), true);
        return result;
    }
    std::vector<Pattern> patterns;
    for (const std::string& p : patternTexts)
        patterns.push_back(compilePattern(p, ignoreCase));
    std::vector<bool> used(patterns.size(), false);
    result.picked.assign(entries.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool tagOk = tags.empty();
        for (const std::string& t : tags)
            tagOk = tagOk || tagMatches(t, entries[i].tag, ignoreCase);
        if (!tagOk)
            continue;
        bool pathOk = patterns.empty();
        // No early exit: each pattern that matches has to be marked used. With "a*" and "*b", the
        // path "ab" marks both; stopping at the first could report "*b" as unmatched. Entries
        // dropped by tag never get here, so a pattern that matches only those counts as unmatched.
        for (std::size_t k = 0; k < patterns.size(); ++k) {
            if (matches(patterns[k], archive.paths[i])) {
                used[k] = true;
                pathOk = true;
            }
        }
        if (pathOk) {
            result.picked[i] = true;
            any = true;
        }
    }
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (!used[k])
            result.unmatched.push_back(k);
    }
    // With patterns given this stays false, and unmatched carries the report instead.
    result.noTagMatch = patterns.empty() && !tags.empty() && !any;
    return result;
}

std::vector<std::size_t> entriesNamed(const LoadedArchive& a, const std::string& selector)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < a.paths.size(); ++i) {
        if (a.paths[i] == selector)
            return {i};
    }
    for (std::size_t i = 0; i < a.nameOf.size(); ++i) {
        // noName has to be ruled out before the value serves as an index into the names.
        if (a.nameOf[i] == noName)
            continue;
        if (a.catalog.names[a.nameOf[i]].kept() && a.catalog.name(a.nameOf[i]) == selector)
            found.push_back(i);
    }
    if (!found.empty())
        return found;
    // The id form with the tag as stored (gorvdump's file name), or as a
    // path has it (unpack --ids): "0_1f.DDS " and "0_1f.DDS" both name the
    // entry whose tag is "DDS ".
    const Layout layout = a.tables().layout;
    const NameRules rules = hostNameRules();
    std::string form;
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
        const Entry& e = a.entries()[i];
        form.clear();
        appendIdForm(form, layout, e, 0, std::string_view());
        // Only an entry whose id form up to its extension is the selector's
        // has its forms made whole.
        if (selector.compare(0, form.size(), form) != 0)
            continue;
        // An entry that fits both forms is still added once.
        if (idForm(layout, e) == selector || idPath(layout, e, rules, 1) == selector)
            found.push_back(i);
    }
    return found;
}

}  // namespace pak
}  // namespace gorv
