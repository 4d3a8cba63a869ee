/*
 * Turns the command line into options or into a ready-made message with an exit status, and works
 * out file paths by text alone. parseFlags hands the arguments to a FlagReader, which consumes
 * them one option at a time until the first non-option, the end or an error. Option values go
 * through strict boolean and integer parsers, and rejected ones are echoed by quoteValue, which
 * decodes UTF-8 and escapes whatever is not printable. The path functions work on strings without
 * touching the file system; cleanPath is the common last step that gives them one normal form.
 */
#include "server/flags.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

namespace {

// Code points that count as printable for quoting: letters, marks, numbers, punctuation,
// symbols and the ASCII space (Unicode 14 categories). Everything else is escaped.
struct CodeRange {
    // Both ends are inclusive; a single code point is written with `first` equal to `last`.
    char32_t first;
    char32_t last;
};

// Must stay sorted and free of overlaps, because isPrintable does a binary search on it. Gaps
// carry meaning: 0xAD lies between the second and third ranges and is therefore escaped.
constexpr CodeRange printableRanges[] = {
    {0x20, 0x7E},       {0xA1, 0xAC},       {0xAE, 0x377},      {0x37A, 0x37F},
    {0x384, 0x38A},     {0x38C, 0x38C},     {0x38E, 0x3A1},     {0x3A3, 0x52F},
    {0x531, 0x556},     {0x559, 0x58A},     {0x58D, 0x58F},     {0x591, 0x5C7},
    {0x5D0, 0x5EA},     {0x5EF, 0x5F4},     {0x606, 0x61B},     {0x61D, 0x6DC},
    {0x6DE, 0x70D},     {0x710, 0x74A},     {0x74D, 0x7B1},     {0x7C0, 0x7FA},
    {0x7FD, 0x82D},     {0x830, 0x83E},     {0x840, 0x85B},     {0x85E, 0x85E},
    {0x860, 0x86A},     {0x870, 0x88E},     {0x898, 0x8E1},     {0x8E3, 0x983},
    {0x985, 0x98C},     {0x98F, 0x990},     {0x993, 0x9A8},     {0x9AA, 0x9B0},
    {0x9B2, 0x9B2},     {0x9B6, 0x9B9},     {0x9BC, 0x9C4},     {0x9C7, 0x9C8},
    {0x9CB, 0x9CE},     {0x9D7, 0x9D7},     {0x9DC, 0x9DD},     {0x9DF, 0x9E3},
    {0x9E6, 0x9FE},     {0xA01, 0xA03},     {0xA05, 0xA0A},     {0xA0F, 0xA10},
    {0xA13, 0xA28},     {0xA2A, 0xA30},     {0xA32, 0xA33},     {0xA35, 0xA36},
    {0xA38, 0xA39},     {0xA3C, 0xA3C},     {0xA3E, 0xA42},     {0xA47, 0xA48},
    {0xA4B, 0xA4D},     {0xA51, 0xA51},     {0xA59, 0xA5C},     {0xA5E, 0xA5E},
    {0xA66, 0xA76},     {0xA81, 0xA83},     {0xA85, 0xA8D},     {0xA8F, 0xA91},
    {0xA93, 0xAA8},     {0xAAA, 0xAB0},     {0xAB2, 0xAB3},     {0xAB5, 0xAB9},
    {0xABC, 0xAC5},     {0xAC7, 0xAC9},     {0xACB, 0xACD},     {0xAD0, 0xAD0},
    {0xAE0, 0xAE3},     {0xAE6, 0xAF1},     {0xAF9, 0xAFF},     {0xB01, 0xB03},
    {0xB05, 0xB0C},     {0xB0F, 0xB10},     {0xB13, 0xB28},     {0xB2A, 0xB30},
    {0xB32, 0xB33},     {0xB35, 0xB39},     {0xB3C, 0xB44},     {0xB47, 0xB48},
    {0xB4B, 0xB4D},     {0xB55, 0xB57},     {0xB5C, 0xB5D},     {0xB5F, 0xB63},
    {0xB66, 0xB77},     {0xB82, 0xB83},     {0xB85, 0xB8A},     {0xB8E, 0xB90},
    {0xB92, 0xB95},     {0xB99, 0xB9A},     {0xB9C, 0xB9C},     {0xB9E, 0xB9F},
    {0xBA3, 0xBA4},     {0xBA8, 0xBAA},     {0xBAE, 0xBB9},     {0xBBE, 0xBC2},
    {0xBC6, 0xBC8},     {0xBCA, 0xBCD},     {0xBD0, 0xBD0},     {0xBD7, 0xBD7},
    {0xBE6, 0xBFA},     {0xC00, 0xC0C},     {0xC0E, 0xC10},     {0xC12, 0xC28},
    {0xC2A, 0xC39},     {0xC3C, 0xC44},     {0xC46, 0xC48},     {0xC4A, 0xC4D},
    {0xC55, 0xC56},     {0xC58, 0xC5A},     {0xC5D, 0xC5D},     {0xC60, 0xC63},
    {0xC66, 0xC6F},     {0xC77, 0xC8C},     {0xC8E, 0xC90},     {0xC92, 0xCA8},
    {0xCAA, 0xCB3},     {0xCB5, 0xCB9},     {0xCBC, 0xCC4},     {0xCC6, 0xCC8},
    {0xCCA, 0xCCD},     {0xCD5, 0xCD6},     {0xCDD, 0xCDE},     {0xCE0, 0xCE3},
    {0xCE6, 0xCEF},     {0xCF1, 0xCF2},     {0xD00, 0xD0C},     {0xD0E, 0xD10},
    {0xD12, 0xD44},     {0xD46, 0xD48},     {0xD4A, 0xD4F},     {0xD54, 0xD63},
    {0xD66, 0xD7F},     {0xD81, 0xD83},     {0xD85, 0xD96},     {0xD9A, 0xDB1},
    {0xDB3, 0xDBB},     {0xDBD, 0xDBD},     {0xDC0, 0xDC6},     {0xDCA, 0xDCA},
    {0xDCF, 0xDD4},     {0xDD6, 0xDD6},     {0xDD8, 0xDDF},     {0xDE6, 0xDEF},
    {0xDF2, 0xDF4},     {0xE01, 0xE3A},     {0xE3F, 0xE5B},     {0xE81, 0xE82},
    {0xE84, 0xE84},     {0xE86, 0xE8A},     {0xE8C, 0xEA3},     {0xEA5, 0xEA5},
    {0xEA7, 0xEBD},     {0xEC0, 0xEC4},     {0xEC6, 0xEC6},     {0xEC8, 0xECD},
    {0xED0, 0xED9},     {0xEDC, 0xEDF},     {0xF00, 0xF47},     {0xF49, 0xF6C},
    {0xF71, 0xF97},     {0xF99, 0xFBC},     {0xFBE, 0xFCC},     {0xFCE, 0xFDA},
    {0x1000, 0x10C5},   {0x10C7, 0x10C7},   {0x10CD, 0x10CD},   {0x10D0, 0x1248},
    {0x124A, 0x124D},   {0x1250, 0x1256},   {0x1258, 0x1258},   {0x125A, 0x125D},
    {0x1260, 0x1288},   {0x128A, 0x128D},   {0x1290, 0x12B0},   {0x12B2, 0x12B5},
    {0x12B8, 0x12BE},   {0x12C0, 0x12C0},   {0x12C2, 0x12C5},   {0x12C8, 0x12D6},
    {0x12D8, 0x1310},   {0x1312, 0x1315},   {0x1318, 0x135A},   {0x135D, 0x137C},
    {0x1380, 0x1399},   {0x13A0, 0x13F5},   {0x13F8, 0x13FD},   {0x1400, 0x167F},
    {0x1681, 0x169C},   {0x16A0, 0x16F8},   {0x1700, 0x1715},   {0x171F, 0x1736},
    {0x1740, 0x1753},   {0x1760, 0x176C},   {0x176E, 0x1770},   {0x1772, 0x1773},
    {0x1780, 0x17DD},   {0x17E0, 0x17E9},   {0x17F0, 0x17F9},   {0x1800, 0x180D},
    {0x180F, 0x1819},   {0x1820, 0x1878},   {0x1880, 0x18AA},   {0x18B0, 0x18F5},
    {0x1900, 0x191E},   {0x1920, 0x192B},   {0x1930, 0x193B},   {0x1940, 0x1940},
    {0x1944, 0x196D},   {0x1970, 0x1974},   {0x1980, 0x19AB},   {0x19B0, 0x19C9},
    {0x19D0, 0x19DA},   {0x19DE, 0x1A1B},   {0x1A1E, 0x1A5E},   {0x1A60, 0x1A7C},
    {0x1A7F, 0x1A89},   {0x1A90, 0x1A99},   {0x1AA0, 0x1AAD},   {0x1AB0, 0x1ACE},
    {0x1B00, 0x1B4C},   {0x1B50, 0x1B7E},   {0x1B80, 0x1BF3},   {0x1BFC, 0x1C37},
    {0x1C3B, 0x1C49},   {0x1C4D, 0x1C88},   {0x1C90, 0x1CBA},   {0x1CBD, 0x1CC7},
    {0x1CD0, 0x1CFA},   {0x1D00, 0x1F15},   {0x1F18, 0x1F1D},   {0x1F20, 0x1F45},
    {0x1F48, 0x1F4D},   {0x1F50, 0x1F57},   {0x1F59, 0x1F59},   {0x1F5B, 0x1F5B},
    {0x1F5D, 0x1F5D},   {0x1F5F, 0x1F7D},   {0x1F80, 0x1FB4},   {0x1FB6, 0x1FC4},
    {0x1FC6, 0x1FD3},   {0x1FD6, 0x1FDB},   {0x1FDD, 0x1FEF},   {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFE},   {0x2010, 0x2027},   {0x2030, 0x205E},   {0x2070, 0x2071},
    {0x2074, 0x208E},   {0x2090, 0x209C},   {0x20A0, 0x20C0},   {0x20D0, 0x20F0},
    {0x2100, 0x218B},   {0x2190, 0x2426},   {0x2440, 0x244A},   {0x2460, 0x2B73},
    {0x2B76, 0x2B95},   {0x2B97, 0x2CF3},   {0x2CF9, 0x2D25},   {0x2D27, 0x2D27},
    {0x2D2D, 0x2D2D},   {0x2D30, 0x2D67},   {0x2D6F, 0x2D70},   {0x2D7F, 0x2D96},
    {0x2DA0, 0x2DA6},   {0x2DA8, 0x2DAE},   {0x2DB0, 0x2DB6},   {0x2DB8, 0x2DBE},
    {0x2DC0, 0x2DC6},   {0x2DC8, 0x2DCE},   {0x2DD0, 0x2DD6},   {0x2DD8, 0x2DDE},
    {0x2DE0, 0x2E5D},   {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},
    {0x2FF0, 0x2FFB},   {0x3001, 0x303F},   {0x3041, 0x3096},   {0x3099, 0x30FF},
    {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3190, 0x31E3},   {0x31F0, 0x321E},
    {0x3220, 0xA48C},   {0xA490, 0xA4C6},   {0xA4D0, 0xA62B},   {0xA640, 0xA6F7},
    {0xA700, 0xA7CA},   {0xA7D0, 0xA7D1},   {0xA7D3, 0xA7D3},   {0xA7D5, 0xA7D9},
    {0xA7F2, 0xA82C},   {0xA830, 0xA839},   {0xA840, 0xA877},   {0xA880, 0xA8C5},
    {0xA8CE, 0xA8D9},   {0xA8E0, 0xA953},   {0xA95F, 0xA97C},   {0xA980, 0xA9CD},
    {0xA9CF, 0xA9D9},   {0xA9DE, 0xA9FE},   {0xAA00, 0xAA36},   {0xAA40, 0xAA4D},
    {0xAA50, 0xAA59},   {0xAA5C, 0xAAC2},   {0xAADB, 0xAAF6},   {0xAB01, 0xAB06},
    {0xAB09, 0xAB0E},   {0xAB11, 0xAB16},   {0xAB20, 0xAB26},   {0xAB28, 0xAB2E},
    {0xAB30, 0xAB6B},   {0xAB70, 0xABED},   {0xABF0, 0xABF9},   {0xAC00, 0xD7A3},
    {0xD7B0, 0xD7C6},   {0xD7CB, 0xD7FB},   {0xF900, 0xFA6D},   {0xFA70, 0xFAD9},
    {0xFB00, 0xFB06},   {0xFB13, 0xFB17},   {0xFB1D, 0xFB36},   {0xFB38, 0xFB3C},
    {0xFB3E, 0xFB3E},   {0xFB40, 0xFB41},   {0xFB43, 0xFB44},   {0xFB46, 0xFBC2},
    {0xFBD3, 0xFD8F},   {0xFD92, 0xFDC7},   {0xFDCF, 0xFDCF},   {0xFDF0, 0xFE19},
    {0xFE20, 0xFE52},   {0xFE54, 0xFE66},   {0xFE68, 0xFE6B},   {0xFE70, 0xFE74},
    {0xFE76, 0xFEFC},   {0xFF01, 0xFFBE},   {0xFFC2, 0xFFC7},   {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7},   {0xFFDA, 0xFFDC},   {0xFFE0, 0xFFE6},   {0xFFE8, 0xFFEE},
    {0xFFFC, 0xFFFD},   {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A},
    {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA},
    {0x10100, 0x10102}, {0x10107, 0x10133}, {0x10137, 0x1018E}, {0x10190, 0x1019C},
    {0x101A0, 0x101A0}, {0x101D0, 0x101FD}, {0x10280, 0x1029C}, {0x102A0, 0x102D0},
    {0x102E0, 0x102FB}, {0x10300, 0x10323}, {0x1032D, 0x1034A}, {0x10350, 0x1037A},
    {0x10380, 0x1039D}, {0x1039F, 0x103C3}, {0x103C8, 0x103D5}, {0x10400, 0x1049D},
    {0x104A0, 0x104A9}, {0x104B0, 0x104D3}, {0x104D8, 0x104FB}, {0x10500, 0x10527},
    {0x10530, 0x10563}, {0x1056F, 0x1057A}, {0x1057C, 0x1058A}, {0x1058C, 0x10592},
    {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1}, {0x105B3, 0x105B9},
    {0x105BB, 0x105BC}, {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767},
    {0x10780, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x10800, 0x10805},
    {0x10808, 0x10808}, {0x1080A, 0x10835}, {0x10837, 0x10838}, {0x1083C, 0x1083C},
    {0x1083F, 0x10855}, {0x10857, 0x1089E}, {0x108A7, 0x108AF}, {0x108E0, 0x108F2},
    {0x108F4, 0x108F5}, {0x108FB, 0x1091B}, {0x1091F, 0x10939}, {0x1093F, 0x1093F},
    {0x10980, 0x109B7}, {0x109BC, 0x109CF}, {0x109D2, 0x10A03}, {0x10A05, 0x10A06},
    {0x10A0C, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35}, {0x10A38, 0x10A3A},
    {0x10A3F, 0x10A48}, {0x10A50, 0x10A58}, {0x10A60, 0x10A9F}, {0x10AC0, 0x10AE6},
    {0x10AEB, 0x10AF6}, {0x10B00, 0x10B35}, {0x10B39, 0x10B55}, {0x10B58, 0x10B72},
    {0x10B78, 0x10B91}, {0x10B99, 0x10B9C}, {0x10BA9, 0x10BAF}, {0x10C00, 0x10C48},
    {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2}, {0x10CFA, 0x10D27}, {0x10D30, 0x10D39},
    {0x10E60, 0x10E7E}, {0x10E80, 0x10EA9}, {0x10EAB, 0x10EAD}, {0x10EB0, 0x10EB1},
    {0x10F00, 0x10F27}, {0x10F30, 0x10F59}, {0x10F70, 0x10F89}, {0x10FB0, 0x10FCB},
    {0x10FE0, 0x10FF6}, {0x11000, 0x1104D}, {0x11052, 0x11075}, {0x1107F, 0x110BC},
    {0x110BE, 0x110C2}, {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11100, 0x11134},
    {0x11136, 0x11147}, {0x11150, 0x11176}, {0x11180, 0x111DF}, {0x111E1, 0x111F4},
    {0x11200, 0x11211}, {0x11213, 0x1123E}, {0x11280, 0x11286}, {0x11288, 0x11288},
    {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A9}, {0x112B0, 0x112EA},
    {0x112F0, 0x112F9}, {0x11300, 0x11303}, {0x11305, 0x1130C}, {0x1130F, 0x11310},
    {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339},
    {0x1133B, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11350, 0x11350},
    {0x11357, 0x11357}, {0x1135D, 0x11363}, {0x11366, 0x1136C}, {0x11370, 0x11374},
    {0x11400, 0x1145B}, {0x1145D, 0x11461}, {0x11480, 0x114C7}, {0x114D0, 0x114D9},
    {0x11580, 0x115B5}, {0x115B8, 0x115DD}, {0x11600, 0x11644}, {0x11650, 0x11659},
    {0x11660, 0x1166C}, {0x11680, 0x116B9}, {0x116C0, 0x116C9}, {0x11700, 0x1171A},
    {0x1171D, 0x1172B}, {0x11730, 0x11746}, {0x11800, 0x1183B}, {0x118A0, 0x118F2},
    {0x118FF, 0x11906}, {0x11909, 0x11909}, {0x1190C, 0x11913}, {0x11915, 0x11916},
    {0x11918, 0x11935}, {0x11937, 0x11938}, {0x1193B, 0x11946}, {0x11950, 0x11959},
    {0x119A0, 0x119A7}, {0x119AA, 0x119D7}, {0x119DA, 0x119E4}, {0x11A00, 0x11A47},
    {0x11A50, 0x11AA2}, {0x11AB0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C36},
    {0x11C38, 0x11C45}, {0x11C50, 0x11C6C}, {0x11C70, 0x11C8F}, {0x11C92, 0x11CA7},
    {0x11CA9, 0x11CB6}, {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D36},
    {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D47}, {0x11D50, 0x11D59},
    {0x11D60, 0x11D65}, {0x11D67, 0x11D68}, {0x11D6A, 0x11D8E}, {0x11D90, 0x11D91},
    {0x11D93, 0x11D98}, {0x11DA0, 0x11DA9}, {0x11EE0, 0x11EF8}, {0x11FB0, 0x11FB0},
    {0x11FC0, 0x11FF1}, {0x11FFF, 0x12399}, {0x12400, 0x1246E}, {0x12470, 0x12474},
    {0x12480, 0x12543}, {0x12F90, 0x12FF2}, {0x13000, 0x1342E}, {0x14400, 0x14646},
    {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A60, 0x16A69}, {0x16A6E, 0x16ABE},
    {0x16AC0, 0x16AC9}, {0x16AD0, 0x16AED}, {0x16AF0, 0x16AF5}, {0x16B00, 0x16B45},
    {0x16B50, 0x16B59}, {0x16B5B, 0x16B61}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F},
    {0x16E40, 0x16E9A}, {0x16F00, 0x16F4A}, {0x16F4F, 0x16F87}, {0x16F8F, 0x16F9F},
    {0x16FE0, 0x16FE4}, {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5},
    {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB},
    {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99},
    {0x1BC9C, 0x1BC9F}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1CF50, 0x1CFC3},
    {0x1D000, 0x1D0F5}, {0x1D100, 0x1D126}, {0x1D129, 0x1D172}, {0x1D17B, 0x1D1EA},
    {0x1D200, 0x1D245}, {0x1D2E0, 0x1D2F3}, {0x1D300, 0x1D356}, {0x1D360, 0x1D378},
    {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2},
    {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB},
    {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514},
    {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544},
    {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D7CB},
    {0x1D7CE, 0x1DA8B}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF}, {0x1DF00, 0x1DF1E},
    {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024},
    {0x1E026, 0x1E02A}, {0x1E100, 0x1E12C}, {0x1E130, 0x1E13D}, {0x1E140, 0x1E149},
    {0x1E14E, 0x1E14F}, {0x1E290, 0x1E2AE}, {0x1E2C0, 0x1E2F9}, {0x1E2FF, 0x1E2FF},
    {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE},
    {0x1E800, 0x1E8C4}, {0x1E8C7, 0x1E8D6}, {0x1E900, 0x1E94B}, {0x1E950, 0x1E959},
    {0x1E95E, 0x1E95F}, {0x1EC71, 0x1ECB4}, {0x1ED01, 0x1ED3D}, {0x1EE00, 0x1EE03},
    {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27},
    {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B},
    {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B},
    {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57},
    {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F},
    {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72},
    {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89},
    {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB},
    {0x1EEF0, 0x1EEF1}, {0x1F000, 0x1F02B}, {0x1F030, 0x1F093}, {0x1F0A0, 0x1F0AE},
    {0x1F0B1, 0x1F0BF}, {0x1F0C1, 0x1F0CF}, {0x1F0D1, 0x1F0F5}, {0x1F100, 0x1F1AD},
    {0x1F1E6, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F6D7}, {0x1F6DD, 0x1F6EC}, {0x1F6F0, 0x1F6FC},
    {0x1F700, 0x1F773}, {0x1F780, 0x1F7D8}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0},
    {0x1F800, 0x1F80B}, {0x1F810, 0x1F847}, {0x1F850, 0x1F859}, {0x1F860, 0x1F887},
    {0x1F890, 0x1F8AD}, {0x1F8B0, 0x1F8B1}, {0x1F900, 0x1FA53}, {0x1FA60, 0x1FA6D},
    {0x1FA70, 0x1FA74}, {0x1FA78, 0x1FA7C}, {0x1FA80, 0x1FA86}, {0x1FA90, 0x1FAAC},
    {0x1FAB0, 0x1FABA}, {0x1FAC0, 0x1FAC5}, {0x1FAD0, 0x1FAD9}, {0x1FAE0, 0x1FAE7},
    {0x1FAF0, 0x1FAF6}, {0x1FB00, 0x1FB92}, {0x1FB94, 0x1FBCA}, {0x1FBF0, 0x1FBF9},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B738}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1},
    {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0xE0100, 0xE01EF},
};

bool isPrintable(char32_t c) {
    // Finds the first range that starts after `c`; only the one before it can contain `c`. For
    // 0x378 the search lands on the range starting at 0x37A, and the one before ends at 0x377, so
    // the answer is false.
    const auto it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), c,
                                     [](char32_t v, const CodeRange& r) { return v < r.first; });
    // A code point below 0x20 has no range before it; the first test keeps std::prev from stepping
    // in front of the table.
    return it != std::begin(printableRanges) && c <= std::prev(it)->last;
}

constexpr char lowerHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at the front of `s`; nullopt for an invalid byte (overlong forms,
// surrogates, code points past U+10FFFF and truncated sequences included).
std::optional<std::pair<char32_t, std::size_t>> decodeUtf8(std::string_view s) {
    // The caller must pass a non-empty view, as the first byte is read unconditionally;
    // quoteValue's loop condition ensures that.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return std::pair<char32_t, std::size_t>{b0, 1};
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, its own payload bits and the smallest value that needs that
    // length. 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would exceed
    // U+10FFFF, so they fall to the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which would otherwise read past the end of a sequence cut short.
    if (s.size() < len) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits. For ED 95 9C, cp goes from 0xD to 0x355 to 0xD55C,
        // which is '한'.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone cannot show: E0 80 80 decodes to 0, below the three-byte
    // minimum of 0x800; F4 90 80 80 gives 0x110000; and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair<char32_t, std::size_t>{cp, len};
}

void appendHexDigits(std::string& out, char32_t v, int digits) {
    // Starts at the highest of the requested digits and moves down four bits at a time, so short
    // values are zero-padded: 0x7 with two digits gives "07". Bits above the requested width are
    // dropped, so callers choose a width that fits.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += lowerHex[(v >> shift) & 0xF];
    }
}

void appendEscapedCodePoint(std::string& out, char32_t c, std::string_view raw) {
    // Has to come before the printable test: both characters lie in the range 0x20 to 0x7E and
    // would otherwise be copied unescaped, making the quoted text ambiguous.
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
        return;
    }
    if (isPrintable(c)) {
        // `raw` holds the original bytes of `c`, so a printable character is copied through
        // without being encoded again.
        out.append(raw);
        return;
    }
    switch (c) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (c < ' ' || c == 0x7F) {
        out += "\\x";
        appendHexDigits(out, c, 2);
    } else if (c < 0x10000) {
        out += "\\u";
        appendHexDigits(out, c, 4);
    } else {
        out += "\\U";
        appendHexDigits(out, c, 8);
    }
}

// Double-quoted with backslash escapes, the way the option error messages show a value.
std::string quoteValue(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        const auto decoded = decodeUtf8(s);
        if (!decoded) {
            out += "\\x";
            appendHexDigits(out, static_cast<unsigned char>(s[0]), 2);
            // Only one byte is dropped after a failed decode, so a valid character right behind it
            // is still recognised. Every pass removes at least one byte, which guarantees that the
            // loop ends.
            s.remove_prefix(1);
            continue;
        }
        const auto [cp, len] = *decoded;
        appendEscapedCodePoint(out, cp, s.substr(0, len));
        // `len` is the number of bytes the character took, so the view moves on to the next lead
        // byte.
        s.remove_prefix(len);
    }
    out += '"';
    return out;
}

// Syntax means the text is not a number and Range that it does not fit; setValue words its error
// message accordingly.
enum class IntError { None, Syntax, Range };

char lower(char c) {
    // Sets the bit that separates upper from lower case in ASCII. Other characters may change too,
    // but only real letters give a result between 'a' and 'z', so range tests on the result hold;
    // digits come out unchanged.
    return static_cast<char>(c | ('x' - 'X'));
}

// Underscores may only separate digits, or follow a base prefix; never lead, trail or double.
bool underscoresWellPlaced(std::string_view s) {
    // Remembers the kind of the previous character, which is all the rule needs: an underscore
    // must directly follow a digit or prefix, and a digit must directly follow it.
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        // The prefix counts as a digit, which is what permits "0x_1F". A plain leading zero needs
        // no special case, since '0' is itself a digit and "0_7" passes.
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            // Rejects a leading underscore, where the state is still '^', and the second one in
            // "1__2", where it is '_'.
            if (saw != '0') {
                return false;
            }
            saw = '_';
            continue;
        }
        if (saw == '_') {
            return false;
        }
        saw = '!';
    }
    // An underscore left as the last character has no digit after it.
    return saw != '_';
}

// Unsigned magnitude of an integer literal with an optional base prefix. An overflow is reported
// as soon as it happens, before later characters are looked at.
IntError parseMagnitude(std::string_view s, std::uint64_t& value) {
    if (s.empty()) {
        return IntError::Syntax;
    }
    // Kept with its prefix, because the underscore check at the end has to see whether an
    // underscore follows the prefix.
    const std::string_view whole = s;
    unsigned base = 10;
    if (s[0] == '0') {
        // At least three characters are required, so a bare "0x" is not taken as a prefix. It
        // falls to the octal branch, where 'x' has the digit value 33 and is a syntax error.
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            // A leading zero means octal: "017" is 15 and "09" is a syntax error. A lone "0"
            // leaves nothing to read, so the loop is skipped and the result is 0.
            base = 8, s.remove_prefix(1);
        }
    }
    // The smallest value whose product with `base` no longer fits in 64 bits. For base 10 it is
    // 1844674407370955162.
    const std::uint64_t cutoff = UINT64_MAX / base + 1;
    std::uint64_t n = 0;
    bool underscores = false;
    for (const char c : s) {
        unsigned d = 0;
        if (c == '_') {
            // Skipped here and only noted; whether the underscores stand in permitted places is
            // checked once, after all digits have been read.
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            // Letters up to 'z' get a digit value, so the comparison with `base` below rejects
            // both 'g' in hexadecimal and 'a' in decimal.
            d = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return IntError::Syntax;
        }
        if (d >= base) {
            return IntError::Syntax;
        }
        // Must be tested before multiplying, since an overflowed product can look like an ordinary
        // number.
        if (n >= cutoff) {
            return IntError::Range;
        }
        n *= base;
        const std::uint64_t next = n + d;
        // The product fits but adding the digit may still wrap. For 18446744073709551616, n is
        // 18446744073709551610 and adding 6 gives 0, which is smaller than n. With a last digit of
        // 5 the sum is the largest 64-bit value and passes.
        if (next < n) {
            return IntError::Range;
        }
        n = next;
    }
    if (underscores && !underscoresWellPlaced(whole)) {
        return IntError::Syntax;
    }
    // Written on success alone; on an error the caller's variable keeps its value.
    value = n;
    return IntError::None;
}

IntError parseInt64(std::string_view s, std::int64_t& value) {
    if (s.empty()) {
        return IntError::Syntax;
    }
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        // One sign is removed here. A second one, as in "+-5", reaches parseMagnitude, which
        // accepts no signs and reports a syntax error.
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (const IntError e = parseMagnitude(s, magnitude); e != IntError::None) {
        return e;
    }
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    // The negative side reaches one further than the positive: 9223372036854775808 is out of
    // range, but with a minus sign it is the smallest std::int64_t.
    if ((!negative && magnitude >= limit) || (negative && magnitude > limit)) {
        return IntError::Range;
    }
    // The negation is done on the unsigned value, where it wraps instead of overflowing, so a
    // magnitude of 2^63 converts to the minimum.
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return IntError::None;
}

std::optional<bool> parseBool(std::string_view s) {
    // Matching is exact: mixed spellings such as "tRUE" and words such as "yes" give nullopt,
    // which setBool turns into an error.
    static constexpr std::string_view trueForms[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view falseForms[] = {"0", "f", "F", "FALSE", "false", "False"};
    if (std::find(std::begin(trueForms), std::end(trueForms), s) != std::end(trueForms)) {
        return true;
    }
    if (std::find(std::begin(falseForms), std::end(falseForms), s) != std::end(falseForms)) {
        return false;
    }
    return std::nullopt;
}

// One step of the option reader over the remaining arguments.
class FlagReader {
  public:
    // `args` is held by reference and must outlive the reader, which holds for parseFlags, where
    // the reader is a temporary within one expression. The program name and default path are
    // copied.
    FlagReader(const std::vector<std::string>& args, const std::string& defaultData)
        : args_(args), program_(args.empty() ? std::string() : args[0]), defaultData_(defaultData) {
        // Seeding the default first means a command line without -data still yields a usable path,
        // and a given one overwrites it.
        result_.options.data = defaultData;
        // Skips the program name. With an empty vector the index stays 0 and readOne stops at
        // once.
        next_ = args.empty() ? 0 : 1;
    }

    ParsedFlags run() {
        // A repeated option overwrites the earlier value, so the last one wins. An error or a help
        // request ends the loop and keeps options read so far in the result.
        while (!result_.exit && readOne()) {
        }
        return result_;
    }

  private:
    // False once reading stops, normally or on an error.
    bool readOne() {
        if (next_ >= args_.size()) {
            return false;
        }
        const std::string& arg = args_[next_];
        // A lone "-" or a word without a dash ends the options and is not consumed; later options
        // are not read, so "zelvo x -version" does not set version.
        if (arg.size() < 2 || arg[0] != '-') {
            return false;
        }
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            // A bare "--" ends the options too, but unlike other stopping arguments it is
            // consumed.
            if (arg.size() == 2) {
                ++next_;
                return false;
            }
        }
        std::string name = arg.substr(dashes);
        // One or two dashes are equivalent, so "--port" equals "-port". A third dash, or a '='
        // with no name before it, is malformed.
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad flag syntax: " + arg);
        }
        // Moves on before the value is looked for, because setValue takes its value from the
        // argument at `next_`.
        ++next_;
        std::optional<std::string> value;
        // Splits at the first '=', so "-data=a=b" names data with the value "a=b". "-data=" gives
        // an empty value, which differs from having none: the next argument is then not used.
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "no-browser" || name == "version") {
            return setBool(name, value);
        }
        if (name == "data" || name == "port") {
            return setValue(name, value);
        }
        if (name == "h" || name == "help") {
            // Help ends the run like an error does, but with status 0 and no error line above the
            // usage text.
            result_.exit = true;
            result_.status = 0;
            result_.message = usageText(program_, defaultData_);
            return false;
        }
        return fail("flag provided but not defined: -" + name);
    }

    bool setBool(const std::string& name, const std::optional<std::string>& value) {
        // The bare option means true. A value is accepted only in the "=value" form: in
        // "-no-browser false" the word "false" is left over as the first non-option and ends the
        // reading.
        bool v = true;
        if (value) {
            const auto parsed = parseBool(*value);
            if (!parsed) {
                return fail("invalid boolean value " + quoteValue(*value) + " for -" + name +
                            ": parse error");
            }
            v = *parsed;
        }
        (name == "version" ? result_.options.version : result_.options.noBrowser) = v;
        return true;
    }

    bool setValue(const std::string& name, std::optional<std::string> value) {
        // The next argument is taken whatever it looks like, so "-port -version" tries to parse
        // "-version" as a number and fails.
        if (!value && next_ < args_.size()) {
            value = args_[next_++];
        }
        if (!value) {
            return fail("flag needs an argument: -" + name);
        }
        if (name == "data") {
            result_.options.data = *value;
            return true;
        }
        std::int64_t port = 0;
        switch (parseInt64(*value, port)) {
            case IntError::None:
                result_.options.port = port;
                return true;
            case IntError::Syntax:
                return failValue(name, *value, "parse error");
            case IntError::Range:
                return failValue(name, *value, "value out of range");
        }
        // Every enumerator returns inside the switch; this line gives the function a return on the
        // remaining path.
        return false;
    }

    bool failValue(const std::string& name, const std::string& value, std::string_view reason) {
        // The value is quoted so that blanks, control characters and broken UTF-8 in it stay
        // visible in the message.
        return fail("invalid value " + quoteValue(value) + " for flag -" + name + ": " +
                    std::string(reason));
    }

    // Shared exit for all errors. Returning false lets callers write `return fail(...)`, which
    // records the failure and stops the loop in one step.
    bool fail(const std::string& line) {
        result_.exit = true;
        result_.status = 2;
        result_.message = line + "\n" + usageText(program_, defaultData_);
        return false;
    }

    const std::vector<std::string>& args_;
    const std::string program_;
    const std::string defaultData_;
    std::size_t next_ = 0;
    ParsedFlags result_;
};

}  // namespace

ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& defaultData) {
    return FlagReader(args, defaultData).run();
}

std::string usageText(std::string_view program, std::string_view defaultData) {
    std::string out = "Usage of " + std::string(program) + ":\n";
    out += "  -data string\n    \t작업 데이터 JSON 파일 경로";
    // An empty default is the zero value, which is never shown.
    if (!defaultData.empty()) {
        // The path is quoted by the same routine as the error messages, so an unusual path is
        // shown unambiguously.
        out += " (default " + quoteValue(defaultData) + ")";
    }
    out += "\n";
    out += "  -no-browser\n    \t브라우저 자동 열기 끄기\n";
    out += "  -port int\n    \t포트 (0이면 자동)\n";
    out += "  -version\n    \t버전 출력\n";
    return out;
}

std::string defaultDataPath(const char* xdgConfigHome, const char* home) {
    constexpr std::string_view fallback = "zelvo-tasks.json";
    std::string configDir;
    // An empty variable counts as unset and leads on to HOME.
    if (xdgConfigHome != nullptr && *xdgConfigHome != '\0') {
        if (xdgConfigHome[0] != '/') {
            // A relative XDG_CONFIG_HOME goes straight to the fallback name without trying HOME;
            // remindStateDir, by contrast, does try HOME in that case.
            return std::string(fallback);
        }
        configDir = xdgConfigHome;
    } else if (home != nullptr && *home != '\0') {
        configDir = std::string(home) + "/.config";
    } else {
        return std::string(fallback);
    }
    // Cleaning absorbs a trailing slash in the variable: "/cfg/" gives "/cfg/zelvo/tasks.json".
    return cleanPath(configDir + "/zelvo/tasks.json");
}

std::string defaultDataPath() {
    return defaultDataPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string cleanPath(std::string_view path) {
    // Purely textual: symbolic links are not followed, so removing "x/.." can name another place
    // than the system would reach if x is a link.
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path[0] == '/';
    // These are views into `path`, so no text is copied until the result is assembled.
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        // The last part has no slash after it; there find returns npos and min turns that into the
        // end of the text. `pos` then becomes one past the size, which ends the loop.
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." cancels the part before it, unless that is itself a kept "..". With nothing
            // to cancel it is dropped at the root and kept in a relative path: "/a/../../b"
            // becomes "/b", and "a/../../b" becomes "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    // A relative path whose parts all cancel, such as "a/..", leaves nothing and is written as
    // "."; a rooted one still has its slash.
    return out.empty() ? "." : out;
}

std::string absolutePath(std::string_view path, std::string_view cwd) {
    if (!path.empty() && path[0] == '/') {
        return cleanPath(path);
    }
    // The result is absolute only if `cwd` is. An empty path yields the cleaned `cwd`, and a `cwd`
    // of "/" causes no double slash because cleanPath drops empty parts.
    return cleanPath(std::string(cwd) + "/" + std::string(path));
}

}  // namespace zelvo
