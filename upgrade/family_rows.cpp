// The drive family table: one row per family that "-m" can select.  The
// row with id 0 is the one used without "-m"; ids are not row numbers.
// Families 1 to 24, 34 and 82 are told by model number, the others by the
// family code in the drive's IDENTIFY data.  Download path 0 (flash and
// overlay over the serial console) belongs to ids 1, 2, 3, 5, 6 and 7;
// descriptor format 0 to ids 0, 5 and 7.
#include "upgrade/family_table.h"

#include "maker/maker_constants.h"

namespace {

// The number in an array's name is the id of the row that uses it, not its place in the table. The
// list ends in a null pointer because in_family walks it without a count and would run past the
// array otherwise. For a family told by code the one text repeats the row's code in hex, here 5A
// for 0x5A. in_family returns on the code before it reaches the list, so editing the text alone
// changes no match; keep the two in step.
const char* const models_80[] = {"Family Code 5A", nullptr};
const char* const models_61[] = {"Family Code 40", nullptr};
const char* const models_79[] = {"Family Code 59", nullptr};
const char* const models_30[] = {"Family Code 0E", nullptr};
const char* const models_32[] = {"Family Code 11", nullptr};
const char* const models_53[] = {"Family Code 36", nullptr};
const char* const models_48[] = {"Family Code 2D", nullptr};
const char* const models_77[] = {"Family Code 56", nullptr};
const char* const models_81[] = {"Family Code 5C", nullptr};
// Codes rise with the ids but leave gaps, so neither can be computed from the other: ids 60 to 71
// run from 3F to 4A without a break, then id 72 jumps to 4D.
const char* const models_72[] = {"Family Code 4D", nullptr};
const char* const models_68[] = {"Family Code 47", nullptr};
const char* const models_54[] = {"Family Code 37", nullptr};
const char* const models_60[] = {"Family Code 3F", nullptr};
// in_family compares the whole word with strcmp, so this family has exactly one member: "VK15010C"
// gives 1, while "vk15010c" and "VK15020C" give 0.
const char* const models_5[] = {"VK15010C", nullptr};
// The last number is one character longer than its neighbours, nine against eight, so a match by
// fixed length or by prefix would not do. "VK211000A" is in the list; "VK21100A" is not and gives
// 0.
const char* const models_11[] = {"VK21010A", "VK21020A", "VK21040A", "VK21060A", "VK21080A", "VK21120A", "VK21160A", "VK21200A", "VK21250A", "VK21300A", "VK21320A", "VK21400A", "VK21500A", "VK21640A", "VK21750A", "VK211000A", nullptr};
const char* const models_59[] = {"Family Code 3E", nullptr};
const char* const models_17[] = {"VK27010E", "VK27020E", "VK27040E", "VK27060E", "VK27080E", "VK27120E", "VK27160E", "VK27200E", "VK27250E", "VK27300E", "VK27320E", "VK27400E", "VK27500E", "VK27640E", "VK27750E", "VK271000E", nullptr};
const char* const models_66[] = {"Family Code 45", nullptr};
// The digits after VK are not the family id: VK31 belongs to id 21, while id 31 is another family,
// told by code 0x0F. Many lists run ten ahead of their id in this way, but those of ids 1, 8, 34
// and 82 do not, so the id has to come from the lists and not from arithmetic.
const char* const models_21[] = {"VK31010E", nullptr};
const char* const models_46[] = {"Family Code 29", nullptr};
const char* const models_87[] = {"Family Code 62", nullptr};
// Ids 81 and 83 on either side are told by code, but this one by model number, so its row needs
// match by code 0. With 1 there, in_family would compare the drive's code with the row's 0x00 and
// ignore this list. VK88080A is one character away from VK8080A of id 8; comparing whole words
// keeps them apart.
const char* const models_82[] = {"VK88010A", "VK88020A", "VK88040A", "VK88060A", "VK88080A", "VK88120A", nullptr};
const char* const models_2[] = {"VK12010B", "VK12020B", "VK12040B", "VK12060B", "VK12080B", "VK12120B", nullptr};
const char* const models_26[] = {"Family Code 05", nullptr};
const char* const models_83[] = {"Family Code 5E", nullptr};
const char* const models_10[] = {"VK20010B", "VK20020B", "VK20040B", "VK20060B", "VK20080B", "VK20120B", "VK20160B", "VK20200B", "VK20250B", "VK20300B", "VK20320B", "VK20400B", "VK20500B", "VK20640B", "VK20750B", "VK201000B", nullptr};
const char* const models_78[] = {"Family Code 57", nullptr};
const char* const models_44[] = {"Family Code 27", nullptr};
const char* const models_15[] = {"VK25010C", "VK25020C", "VK25040C", "VK25060C", nullptr};
// Id 6 shares download path 0 with ids 5 and 7 but has descriptor format 1 where they have 0, so
// neither column of the table can be derived from the other.
const char* const models_6[] = {"VK16010C", "VK16020C", "VK16040C", "VK16060C", "VK16080C", "VK16120C", "VK16160C", "VK16200C", nullptr};
const char* const models_76[] = {"Family Code 53", nullptr};
// The drive's code is compared as a full 16-bit value: 0x001D belongs to this family and 0x011D
// does not, although the low bytes are equal.
const char* const models_40[] = {"Family Code 1D", nullptr};
const char* const models_75[] = {"Family Code 51", nullptr};
const char* const models_27[] = {"Family Code 07", nullptr};
const char* const models_13[] = {"VK23010B", "VK23020B", "VK23040B", "VK23060B", "VK23080B", "VK23120B", nullptr};
const char* const models_50[] = {"Family Code 32", nullptr};
const char* const models_7[] = {"VK17010C", "VK17020C", "VK17040C", "VK17060C", nullptr};
const char* const models_42[] = {"Family Code 22", nullptr};
const char* const models_37[] = {"Family Code 1A", nullptr};
const char* const models_86[] = {"Family Code 61", nullptr};
const char* const models_63[] = {"Family Code 42", nullptr};
const char* const models_73[] = {"Family Code 4E", nullptr};
const char* const models_57[] = {"Family Code 3C", nullptr};
const char* const models_18[] = {"VK28010E", "VK28020E", "VK28040E", "VK28060E", "VK28080E", "VK28120E", nullptr};
const char* const models_90[] = {"Family Code 66", nullptr};
const char* const models_3[] = {"VK13010C", "VK13020C", nullptr};
const char* const models_49[] = {"Family Code 30", nullptr};
const char* const models_84[] = {"Family Code 5F", nullptr};
const char* const models_16[] = {"VK26010A", "VK26020A", "VK26040A", nullptr};
const char* const models_33[] = {"Family Code 13", nullptr};
const char* const models_1[] = {"VK1010A", "VK1020A", nullptr};
const char* const models_65[] = {"Family Code 44", nullptr};
// Id 45 is one of the ids that the header also names as constants, with 1, 3, 5, 6 and 7.
// Renumbering such a row without its constant would leave the special rule attached to whichever
// family took over the number.
const char* const models_45[] = {"Family Code 28", nullptr};
const char* const models_43[] = {"Family Code 23", nullptr};
const char* const models_64[] = {"Family Code 43", nullptr};
const char* const models_89[] = {"Family Code 65", nullptr};
const char* const models_24[] = {"VK34010E", "VK34020E", "VK34040E", "VK34060E", "VK34080E", "VK34120E", "VK34160E", "VK34200E", "VK34250E", "VK34300E", "VK34320E", "VK34400E", "VK34500E", "VK34640E", "VK34750E", "VK341000E", nullptr};
const char* const models_58[] = {"Family Code 3D", nullptr};
const char* const models_55[] = {"Family Code 38", nullptr};
const char* const models_74[] = {"Family Code 50", nullptr};
const char* const models_56[] = {"Family Code 3A", nullptr};
const char* const models_41[] = {"Family Code 20", nullptr};
const char* const models_19[] = {"VK29010B", "VK29020B", "VK29040B", "VK29060B", "VK29080B", "VK29120B", "VK29160B", "VK29200B", "VK29250B", "VK29300B", "VK29320B", "VK29400B", "VK29500B", "VK29640B", "VK29750B", "VK291000B", nullptr};
const char* const models_85[] = {"Family Code 60", nullptr};
const char* const models_22[] = {"VK32010A", "VK32020A", "VK32040A", "VK32060A", nullptr};
// This is the lowest code in use. The 0x00 in the rows told by model number is filler that
// in_family does not read, so a drive that reports code 0 joins no family by its code.
const char* const models_25[] = {"Family Code 01", nullptr};
const char* const models_35[] = {"Family Code 16", nullptr};
// The numbers are single values, not the ends of a range: VK8080A and VK8160A are members, VK8120A
// is not. A further model needs its own entry before the null.
const char* const models_8[] = {"VK8040A", "VK8080A", "VK8160A", nullptr};
const char* const models_70[] = {"Family Code 49", nullptr};
// Among ids 1 to 7 this is the one on download path 1, so a test on the size of the id cannot
// stand in for the row's download_path.
const char* const models_4[] = {"VK14010E", "VK14020E", nullptr};
const char* const models_28[] = {"Family Code 09", nullptr};
const char* const models_34[] = {"VK40010E", "VK40020E", "VK40040E", "VK40060E", "VK40080E", "VK40120E", "VK40160E", "VK40200E", "VK40250E", "VK40300E", "VK40320E", "VK40400E", "VK40500E", "VK40640E", "VK40750E", "VK401000E", nullptr};
const char* const models_88[] = {"Family Code 63", nullptr};
const char* const models_23[] = {"VK33010E", "VK33020E", "VK33040E", "VK33060E", "VK33080E", "VK33120E", nullptr};
const char* const models_36[] = {"Family Code 18", nullptr};
const char* const models_47[] = {"Family Code 2C", nullptr};
const char* const models_69[] = {"Family Code 48", nullptr};
const char* const models_67[] = {"Family Code 46", nullptr};
const char* const models_29[] = {"Family Code 0C", nullptr};
const char* const models_38[] = {"Family Code 1B", nullptr};
const char* const models_71[] = {"Family Code 4A", nullptr};
const char* const models_52[] = {"Family Code 34", nullptr};
const char* const models_9[] = {"VK19010A", "VK19020A", "VK19040A", nullptr};
const char* const models_12[] = {"VK22010B", "VK22020B", "VK22040B", nullptr};
const char* const models_20[] = {"VK30010C", nullptr};
const char* const models_62[] = {"Family Code 41", nullptr};
const char* const models_51[] = {"Family Code 33", nullptr};
const char* const models_14[] = {"VK24010E", "VK24020E", nullptr};
const char* const models_39[] = {"Family Code 1C", nullptr};
// The arrays stand in the order of the rows, which run alphabetically by name after the row with
// id 0. The lookups scan from the first row to the last, so this order does not decide which row
// is found as long as ids and names stay unique.
const char* const models_31[] = {"Family Code 0F", nullptr};

}  // namespace

const family_row family_table[] = {
    // name, heading, id, models, match by code, code, descriptor format, download path
    {"None", "No models:", 0, nullptr, 0, 0x00, 0, 1},
    {"Avocet", "Avocet models:", 80, models_80, 1, 0x5A, 1, 1},
    {"Bittern", "Bittern models:", 61, models_61, 1, 0x40, 1, 1},
    {"Bunting", "Bunting models:", 79, models_79, 1, 0x59, 1, 1},
    {"Buzzard", "Buzzard models:", 30, models_30, 1, 0x0E, 1, 1},
    {"Chiffchaff", "Chiffchaff models:", 32, models_32, 1, 0x11, 1, 1},
    {"Coot", "Coot models:", 53, models_53, 1, 0x36, 1, 1},
    {"Crake", "Crake models:", 48, models_48, 1, 0x2D, 1, 1},
    {"Curlew", "Curlew models:", 77, models_77, 1, 0x56, 1, 1},
    {"Dipper", "Dipper models:", 81, models_81, 1, 0x5C, 1, 1},
    {"Dotterel", "Dotterel models:", 72, models_72, 1, 0x4D, 1, 1},
    {"Dunlin", "Dunlin models:", 68, models_68, 1, 0x47, 1, 1},
    {"Egret", "Egret models:", 54, models_54, 1, 0x37, 1, 1},
    {"Eider", "Eider models:", 60, models_60, 1, 0x3F, 1, 1},
    {"Falcon", "Falcon models:", 5, models_5, 0, 0x00, 0, 0},
    {"Fieldfare", "Fieldfare models:", 11, models_11, 0, 0x00, 1, 1},
    {"Firecrest", "Firecrest models:", 59, models_59, 1, 0x3E, 1, 1},
    {"Fulmar", "Fulmar models:", 17, models_17, 0, 0x00, 1, 1},
    {"Gadwall", "Gadwall models:", 66, models_66, 1, 0x45, 1, 1},
    {"Gannet", "Gannet models:", 21, models_21, 0, 0x00, 1, 1},
    {"Garganey", "Garganey models:", 46, models_46, 1, 0x29, 1, 1},
    {"Godwit", "Godwit models:", 87, models_87, 1, 0x62, 1, 1},
    {"Goldcrest", "Goldcrest models:", 82, models_82, 0, 0x00, 1, 1},
    {"Goshawk", "Goshawk models:", 2, models_2, 0, 0x00, 1, 0},
    {"Grebe", "Grebe models:", 26, models_26, 1, 0x05, 1, 1},
    {"Greenshank", "Greenshank models:", 83, models_83, 1, 0x5E, 1, 1},
    {"Grouse", "Grouse models:", 10, models_10, 0, 0x00, 1, 1},
    {"Guillemot", "Guillemot models:", 78, models_78, 1, 0x57, 1, 1},
    {"Harrier", "Harrier models:", 44, models_44, 1, 0x27, 1, 1},
    {"Hawfinch", "Hawfinch models:", 15, models_15, 0, 0x00, 1, 1},
    {"Heron", "Heron models:", 6, models_6, 0, 0x00, 1, 0},
    {"Hobby", "Hobby models:", 76, models_76, 1, 0x53, 1, 1},
    {"Hoopoe", "Hoopoe models:", 40, models_40, 1, 0x1D, 1, 1},
    {"Ibis", "Ibis models:", 75, models_75, 1, 0x51, 1, 1},
    {"Jackdaw", "Jackdaw models:", 27, models_27, 1, 0x07, 1, 1},
    {"Jay", "Jay models:", 13, models_13, 0, 0x00, 1, 1},
    {"Kingfisher", "Kingfisher models:", 50, models_50, 1, 0x32, 1, 1},
    {"Kite", "Kite models:", 7, models_7, 0, 0x00, 0, 0},
    {"Kittiwake", "Kittiwake models:", 42, models_42, 1, 0x22, 1, 1},
    {"Knot", "Knot models:", 37, models_37, 1, 0x1A, 1, 1},
    {"Lapwing", "Lapwing models:", 86, models_86, 1, 0x61, 1, 1},
    {"Linnet", "Linnet models:", 63, models_63, 1, 0x42, 1, 1},
    {"Magpie", "Magpie models:", 73, models_73, 1, 0x4E, 1, 1},
    {"Mallard", "Mallard models:", 57, models_57, 1, 0x3C, 1, 1},
    {"Martin", "Martin models:", 18, models_18, 0, 0x00, 1, 1},
    {"Merganser", "Merganser models:", 90, models_90, 1, 0x66, 1, 1},
    {"Merlin", "Merlin models:", 3, models_3, 0, 0x00, 1, 0},
    {"Moorhen", "Moorhen models:", 49, models_49, 1, 0x30, 1, 1},
    {"Nightjar", "Nightjar models:", 84, models_84, 1, 0x5F, 1, 1},
    {"Nuthatch", "Nuthatch models:", 16, models_16, 0, 0x00, 1, 1},
    {"Oriole", "Oriole models:", 33, models_33, 1, 0x13, 1, 1},
    {"Osprey", "Osprey models:", 1, models_1, 0, 0x00, 1, 0},
    {"Ouzel", "Ouzel models:", 65, models_65, 1, 0x44, 1, 1},
    {"Petrel", "Petrel models:", 45, models_45, 1, maker::short_clear_family_code, 1, 1},
    {"Pintail", "Pintail models:", 43, models_43, 1, 0x23, 1, 1},
    {"Pipit", "Pipit models:", 64, models_64, 1, 0x43, 1, 1},
    {"Plover", "Plover models:", 89, models_89, 1, 0x65, 1, 1},
    {"Pochard", "Pochard models:", 24, models_24, 0, 0x00, 1, 1},
    {"Puffin", "Puffin models:", 58, models_58, 1, 0x3D, 1, 1},
    {"Quail", "Quail models:", 55, models_55, 1, 0x38, 1, 1},
    {"Raven", "Raven models:", 74, models_74, 1, 0x50, 1, 1},
    {"Razorbill", "Razorbill models:", 56, models_56, 1, 0x3A, 1, 1},
    {"Redpoll", "Redpoll models:", 41, models_41, 1, 0x20, 1, 1},
    {"Redshank", "Redshank models:", 19, models_19, 0, 0x00, 1, 1},
    {"Redstart", "Redstart models:", 85, models_85, 1, 0x60, 1, 1},
    {"Redwing", "Redwing models:", 22, models_22, 0, 0x00, 1, 1},
    {"Rook", "Rook models:", 25, models_25, 1, 0x01, 1, 1},
    {"Ruff", "Ruff models:", 35, models_35, 1, 0x16, 1, 1},
    {"Sable", "Sable models:", 8, models_8, 0, 0x00, 1, 1},
    {"Sanderling", "Sanderling models:", 70, models_70, 1, 0x49, 1, 1},
    {"Scaup", "Scaup models:", 4, models_4, 0, 0x00, 1, 1},
    {"Scoter", "Scoter models:", 28, models_28, 1, 0x09, 1, 1},
    {"Shag", "Shag models:", 34, models_34, 0, 0x00, 1, 1},
    {"Shearwater", "Shearwater models:", 88, models_88, 1, 0x63, 1, 1},
    {"Shoveler", "Shoveler models:", 23, models_23, 0, 0x00, 1, 1},
    {"Siskin", "Siskin models:", 36, models_36, 1, 0x18, 1, 1},
    {"Skua", "Skua models:", 47, models_47, 1, 0x2C, 1, 1},
    {"Skylark", "Skylark models:", 69, models_69, 1, 0x48, 1, 1},
    {"Smew", "Smew models:", 67, models_67, 1, 0x46, 1, 1},
    {"Snipe", "Snipe models:", 29, models_29, 1, 0x0C, 1, 1},
    {"Sparrowhawk", "Sparrowhawk models:", 38, models_38, 1, 0x1B, 1, 1},
    {"Starling", "Starling models:", 71, models_71, 1, 0x4A, 1, 1},
    {"Stint", "Stint models:", 52, models_52, 1, 0x34, 1, 1},
    {"Stonechat", "Stonechat models:", 9, models_9, 0, 0x00, 1, 1},
    {"Swift", "Swift models:", 12, models_12, 0, 0x00, 1, 1},
    {"Teal", "Teal models:", 20, models_20, 0, 0x00, 1, 1},
    {"Tern", "Tern models:", 62, models_62, 1, 0x41, 1, 1},
    {"Thrush", "Thrush models:", 51, models_51, 1, 0x33, 1, 1},
    {"Treecreeper", "Treecreeper models:", 14, models_14, 0, 0x00, 1, 1},
    {"Turnstone", "Turnstone models:", 39, models_39, 1, 0x1C, 1, 1},
    {"Twite", "Twite models:", 31, models_31, 1, 0x0F, 1, 1},
};

// Taken from the initializer, so a new row needs no second edit; it is 91 now, for ids 0 to 90.
// Users of the header see the array without a size, where sizeof cannot be applied, and need this
// count to bound their loops. Const objects at namespace scope are local to their file by default;
// the extern declarations in the included header make both names visible outside it.
const int family_table_rows = sizeof family_table / sizeof family_table[0];
