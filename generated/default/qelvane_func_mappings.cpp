#include "qelvane_image.h"
#include "qelvane_pch.h"

// Sorted by guest address; {0, nullptr} ends the table.
constinit const PPCFuncMapping PPCFuncMappings[] = {
    {0x8212EA20, sub_8212EA20},
    {0x82134EB8, sub_82134EB8},
    {0x82134F18, sub_82134F18},
    {0x82134F58, sub_82134F58},
    {0x82135530, sub_82135530},
    {0x82135B08, sub_82135B08},
    {0x82137978, sub_82137978},
    {0x821512D8, sub_821512D8},
    {0x82151460, sub_82151460},
    {0x821A4BA0, sub_821A4BA0},
    {0x821A4DE8, sub_821A4DE8},
    {0x821A5000, sub_821A5000},
    {0x821A5080, sub_821A5080},
    {0x821A5180, sub_821A5180},
    {0x821A5920, sub_821A5920},
    {0x821A5A40, sub_821A5A40},
    {0x821A5E40, sub_821A5E40},
    {0x821A6560, sub_821A6560},
    {0x821BEAB0, sub_821BEAB0},
    {0x821BEBF0, sub_821BEBF0},
    {0x821FAC28, sub_821FAC28},
    {0x821FCA78, sub_821FCA78},
    {0x823C1108, sub_823C1108},
    {0x823C1F88, sub_823C1F88},
    {0x8243A000, sub_8243A000},
    {0x8243A0D8, sub_8243A0D8},
    {0x8243B230, sub_8243B230},
    {0, nullptr},
};
