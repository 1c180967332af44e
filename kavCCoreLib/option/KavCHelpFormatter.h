// kavCCoreLib/option/KavCHelpFormatter.h
#pragma once
#include "kavCCoreLib/option/KavCOption.h"

#include <cstdio>

// Writes a program's help for an option set: a usage line, a header
// paragraph, one entry per option (its spellings, then its description
// word-wrapped into a column) and a footer paragraph, wrapped to `width`.
// A new formatter is in Windows style and takes its description column from
// the Windows-style labels; changing the style later keeps that column until
// setAutoIndent is called.

typedef struct KavCHelpFormatter {
    KavCOptionSet_t *options;  // borrowed
    int width;                 // 78 at creation
    int indent;                // column where wrapped descriptions continue
    char *command;
    char *usage;
    char *header;
    char *footer;
    bool unixStyle;
} KavCHelpFormatter_t;

KavCHelpFormatter_t *KavCHelpFormatter_create(KavCOptionSet_t *options);
void KavCHelpFormatter_destroy(KavCHelpFormatter_t *formatter);

void KavCHelpFormatter_setCommand(KavCHelpFormatter_t *formatter, const char *command);
void KavCHelpFormatter_setUsage(KavCHelpFormatter_t *formatter, const char *usage);
void KavCHelpFormatter_setHeader(KavCHelpFormatter_t *formatter, const char *header);
void KavCHelpFormatter_setFooter(KavCHelpFormatter_t *formatter, const char *footer);
const char *KavCHelpFormatter_getCommand(const KavCHelpFormatter_t *formatter);
const char *KavCHelpFormatter_getUsage(const KavCHelpFormatter_t *formatter);
const char *KavCHelpFormatter_getHeader(const KavCHelpFormatter_t *formatter);
const char *KavCHelpFormatter_getFooter(const KavCHelpFormatter_t *formatter);

void KavCHelpFormatter_setWidth(KavCHelpFormatter_t *formatter, int width);    // positive only
int KavCHelpFormatter_getWidth(const KavCHelpFormatter_t *formatter);
void KavCHelpFormatter_setIndent(KavCHelpFormatter_t *formatter, int indent);  // 0 <= indent < width only
int KavCHelpFormatter_getIndent(const KavCHelpFormatter_t *formatter);
void KavCHelpFormatter_setAutoIndent(KavCHelpFormatter_t *formatter);  // from the labels in the current style
void KavCHelpFormatter_setUnixStyle(KavCHelpFormatter_t *formatter, bool unixStyle);
bool KavCHelpFormatter_isUnixStyle(const KavCHelpFormatter_t *formatter);

void KavCHelpFormatter_format(const KavCHelpFormatter_t *formatter, FILE *stream);
