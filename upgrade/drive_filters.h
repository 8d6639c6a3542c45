// The text tests of the per-drive flow that take a pattern from the command
// line: the "-k" unique-id test and the "-q" firmware-qualifier pattern.
#pragma once

// "-k": position by position over the pattern, without regard to case; '?'
// takes any character.  A position past the end of the id matches only '?',
// so a short id cannot pass on whatever lies behind it.
bool unique_id_matches(const char* id, const char* pattern);

// "-q": the whole qualifier against a file-name pattern, without regard to
// case: '*' any run, '?' any one character, bracket expressions ([abc],
// [a-z], [!x] or [^x]); '/' and '\\' match each other.
bool qualifier_matches(const char* pattern, const char* qualifier);
