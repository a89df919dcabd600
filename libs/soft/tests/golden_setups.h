// The golden setups of the computed channel tests: one with an item of every type, in
// the order the module writes them (every input is an output of an earlier block or a
// transducer channel of the fixture), and one with the later types.
#pragma once

namespace softtest {

// Each entry is one item's text as load() takes it: key=value lines separated by newlines. Each
// input, trigger channel or expression name is a fixture channel or an ID made by an entry above
// it; for example, Calc's expression reads Scaled, and Crash reads User. Golden::run numbers the
// Softmode modules from 1 in this order and expects Verify and SetRate to pass with no notice, so
// reordering, adding or changing an entry means rewriting listing.txt and softmode.bat.
inline const char *const kGoldenSetup[] = {
    "Prefix=ENGSCALE\nNumIDs=1\nID_1=Scaled\nInputChs=1\nInputCh_1=I16\n",
    "Prefix=DESKCALC\nNumIDs=1\nID_1=Calc\nDescription_1=Sum\nType_1=Force\nUnits_1=N\nInputChs=1\nInputCh_1=F1\n"
    "InFixExpr=F1 * 2 + Scaled - sin(F2) ^ 2\n",
    "Prefix=SMOOTH\nNumIDs=1\nID_1=Smooth\nInputChs=1\nInputCh_1=F1\nTapCount=5\n",
    "Prefix=DSAMPLE\nNumIDs=1\nID_1=Down\nInputChs=1\nInputCh_1=Calc\nFactor=10\n",
    "Prefix=USAMPLE\nNumIDs=1\nID_1=Up\nInputChs=1\nInputCh_1=F100\nFactor=4\n",
    "Prefix=TRIG_GEN\nNumIDs=1\nID_1=Gen\nInputChs=1\nInputCh_1=F1\nDelayPeriod=0.25\nOnPeriod=0.5\nOffPeriod=1\n",
    "Prefix=MINTRACK\nNumIDs=1\nID_1=Min\nInputChs=1\nInputCh_1=F1\nResetEnable=FALSE\n",
    "Prefix=MAXTRACK\nNumIDs=1\nID_1=Max\nInputChs=1\nInputCh_1=F1\nResetEnable=TRUE\nTrigChan=Gen\n"
    "TrigCond=On False-True Edge\n",
    "Prefix=RNGTRACK\nNumIDs=1\nID_1=Range\nInputChs=1\nInputCh_1=I16\nResetEnable=TRUE\nTrigChan=L1\n",
    "Prefix=STATISTICS\nNumIDs=1\nID_1=Rms\nInputChs=1\nInputCh_1=F1\nMode=RMS\nFactor=100\n",
    "Prefix=TRIG_INT\nNumIDs=1\nID_1=User\nInputChs=1\nInputCh_1=F1\nTrigIndex=2\nTrigInvert=1\n",
    "Prefix=TIMETRIG\nNumIDs=1\nID_1=Timed\nInputChs=1\nInputCh_1=L1\nTrigCond=After True-False Edge\n"
    "UseTrigDelay=1\nDelayPeriod=0.1\nDelayMode=If True Continuously\nUseTrigSustain=1\nSustainPeriod=2\n"
    "SustainMode=While True\n",
    "Prefix=BITMTRIG\nNumIDs=1\nID_1=Bits\nInputChs=1\nInputCh_1=BM\nBitmapCheckMode=All Bits in Mask Set\n"
    "Mask=0xA5\nInvert=0\n",
    "Prefix=TRIGZERO\nNumIDs=1\nID_1=Zeroed\nInputChs=1\nInputCh_1=I32\nTrigChan=Timed\nTrigCond=When True\n"
    "SuppressionValue=-12\n",
    "Prefix=FLAGGATE\nNumIDs=1\nID_1=Gate\nInputChs=2\nInputCh_1=VF\nInputCh_2=VF\n",
    "Prefix=RUN_STOP\nNumIDs=1\nID_1=Stop\nInputChs=1\nInputCh_1=Timed\n",
    "Prefix=RUN_CRASH\nNumIDs=1\nID_1=Crash\nInputChs=1\nInputCh_1=User\nMode=Simulate BadRequest\n",
};

// The anomaly detector and the later types, in a setup of their own (the device's test
// of the first file counts its modules).
inline const char *const kGoldenSetup2[] = {
    "Prefix=ANOM_DETECT\nNumIDs=1\nID_1=Anom\nInputChs=1\nInputCh_1=F1\nActiveBitMap=15\nFlatLineGate=0.01\n"
    "DriftGate=0.5\nLimit_Max=9.5\nLimit_Min=-9.5\nKurtosis_Max=6\nFactor=100\n",
    "Prefix=TIMEBASE\nNumIDs=1\nID_1=Lagged\nInputChs=1\nInputCh_1=F1\nLag=TRUE\nShiftCount=5\n",
    "Prefix=TIMECHAN\nNumIDs=1\nID_1=Elapsed\nInputChs=1\nInputCh_1=F100\nChanDataType=32\nDoDoubleSum=TRUE\n",
    "Prefix=FATDAMAGE\nNumIDs=1\nID_1=Damage\nInputChs=1\nInputCh_1=F1\nFatigueModel=Basic Stress-Life\nHyst=0.5\n"
    "FatigueStrengthCoeff=900\nFatigueStrengthExp=-0.1\nEnduranceLimit=0\nOutputUnits=percent life\n"
    "SumOnTrigTrue=TRUE\nTrigChan=L1\nFactor=100\n",
    "Prefix=FATDAMAGE\nNumIDs=1\nID_1=Strain\nInputChs=1\nInputCh_1=F2\nFatigueModel=Basic Strain-Life\n"
    "ElasticModulus=200000\nFatigueStrengthCoeff=1000\nFatigueStrengthExp=-0.09\nFatigueDuctilityCoeff=0.6\n"
    "FatigueDuctilityExp=-0.6\nScaleFactor=1e-06\nOutputUnits=microdamage\nFactor=50\n",
    "Prefix=CATVFLOW\nNumIDs=1\nID_1=Flow\nInputChs=2\nInputCh_1=F1\nInputCh_2=F2\nDoPressureCorr=0\n"
    "FileName=golden_meter.cal\nFileName2=golden_oil.fld\n",
    "Prefix=STATEMAP\nNumIDs=1\nID_1=State\nInputChs=1\nInputCh_1=F100\nFileName=/pc/maps/gears.txt\n"
    "UseDefaultOut=1\nDefaultOut=-1\nLatchPeriod=0.05\n",
    "Prefix=SUMER\nNumIDs=1\nID_1=Sum\nInputChs=1\nInputCh_1=F1\nInitialValue=2\nScaleFactor=0.001\n"
    "ResetEnable=TRUE\nSumOnTrigTrue=TRUE\nTrigChan=L1\nTrigCond=After True-False Edge\nDoDoubleSum=TRUE\n",
    "Prefix=SUMER\nNumIDs=1\nID_1=Count\nInputChs=1\nInputCh_1=U32\nResetOnSumExceed=TRUE\nSumExceedValue=5000\n"
    "DoDoubleSum=FALSE\n",
    "Prefix=PULSE\nNumIDs=1\nID_1=Rate\nInputChs=1\nInputCh_1=L1\nFactor=100\nCalScale=60\nMinFreq=0.5\n",
    "Prefix=SGNSPEED\nNumIDs=1\nID_1=Speed\nInputChs=2\nInputCh_1=F2\nInputCh_2=I32\nChkRollover=1\n",
    "Prefix=EQUIVLOAD\nNumIDs=2\nID_1=Deq\nID_2=DeqCycles\nInputChs=1\nInputCh_1=F1\n"
    "Description_2=Closed cycles\nType_2=Cycles\nUnits_2=counts\nFS_Min_2=0\nFS_Max_2=1e+07\nHyst=0.2\nSlope=4\n"
    "Factor=100\n",
};

// The flowmeter's files the viscous flow item names, relative to the working directory.
inline const char *const kGoldenMeterFile =
    "Meter\nSerial\nDate\nUnits\n10 90\n1 1\n2 2\n\n10 50\n1 1\n2 2\n\n10 20\n1 1\n2 2\n";
// Golden::run writes this text and the meter file above it, byte for byte in binary mode, as
// golden_oil.fld and golden_meter.cal in the test's own temporary directory. These are the names
// CATVFLOW's FileName2 and FileName give in kGoldenSetup2, so the flowmeter's check finds them
// there before the loop unlinks them.
inline const char *const kGoldenOilFile = "Oil\nSAE 30\n40 100\n100 11\n";

} // namespace softtest
