
SHL_rem *** Softmode ***
SHL_set ch_Scaled (PROF_create)
PROF_set %ch_Scaled NumIDs 1
PROF_set %ch_Scaled ID.0 Scaled
PROF_set %ch_Scaled Description "Description?"
PROF_set %ch_Scaled Type "Torque"
PROF_set %ch_Scaled Units "Nm"
PROF_set %ch_Scaled SampleRate 1000
PROF_set %ch_Scaled FSMin -10
PROF_set %ch_Scaled FSMax 10
PROF_set %ch_Scaled NumInputChs 1
PROF_set %ch_Scaled inode.0 (PROF_get %ch_I16 onode.0)
PROF_set %ch_Scaled DataStorage 0
PROF_set %ch_Scaled onode.0 (LINX_create)
PROF_set %ch_Scaled odtype.0 32
PROF_set %engine.0 Mod1Init (MODULE_address ENGSCALE)
PROF_set %engine.0 Mod1Profile %ch_Scaled

SHL_rem *** Softmode ***
SHL_set ch_Calc (PROF_create)
PROF_set %ch_Calc NumIDs 1
PROF_set %ch_Calc ID.0 Calc
PROF_set %ch_Calc Description "Sum"
PROF_set %ch_Calc Type "Force"
PROF_set %ch_Calc Units "N"
PROF_set %ch_Calc SampleRate 1000
PROF_set %ch_Calc FSMin 0
PROF_set %ch_Calc FSMax 0
PROF_set %ch_Calc NumInputChs 3
PROF_set %ch_Calc inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Calc inode.1 (PROF_get %ch_Scaled onode.0)
PROF_set %ch_Calc inode.2 (PROF_get %ch_F2 onode.0)
PROF_set %ch_Calc DataStorage 0
PROF_set %ch_Calc NumFloats 2
PROF_set %ch_Calc float.0        2
PROF_set %ch_Calc float.1        2
PROF_set %ch_Calc NumTokens 10
PROF_set %ch_Calc StackSize 3
PROF_set %ch_Calc tokenTypeStr "CLUCUCULUU"
PROF_set %ch_Calc tokenEnumStr "AAOBMCFBQN"
PROF_set %ch_Calc LogicalExpr 0
PROF_set %ch_Calc onode.0 (LINX_create)
PROF_set %ch_Calc odtype.0 32
PROF_set %engine.0 Mod2Init (MODULE_address DESKCALC)
PROF_set %engine.0 Mod2Profile %ch_Calc

SHL_rem *** Softmode ***
SHL_set ch_Smooth (PROF_create)
PROF_set %ch_Smooth NumIDs 1
PROF_set %ch_Smooth ID.0 Smooth
PROF_set %ch_Smooth Description "Description?"
PROF_set %ch_Smooth Type "Force"
PROF_set %ch_Smooth Units "N"
PROF_set %ch_Smooth SampleRate 1000
PROF_set %ch_Smooth FSMin -10
PROF_set %ch_Smooth FSMax 10
PROF_set %ch_Smooth NumInputChs 1
PROF_set %ch_Smooth inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Smooth DataStorage 0
PROF_set %ch_Smooth TapCount 5
PROF_set %ch_Smooth onode.0 (LINX_create)
PROF_set %ch_Smooth odtype.0 32
PROF_set %engine.0 Mod3Init (MODULE_address SMOOTH)
PROF_set %engine.0 Mod3Profile %ch_Smooth

SHL_rem *** Softmode ***
SHL_set ch_Down (PROF_create)
PROF_set %ch_Down NumIDs 1
PROF_set %ch_Down ID.0 Down
PROF_set %ch_Down Description "Description?"
PROF_set %ch_Down Type "Force"
PROF_set %ch_Down Units "N"
PROF_set %ch_Down SampleRate 100
PROF_set %ch_Down FSMin 0
PROF_set %ch_Down FSMax 0
PROF_set %ch_Down NumInputChs 1
PROF_set %ch_Down inode.0 (PROF_get %ch_Calc onode.0)
PROF_set %ch_Down DataStorage 0
PROF_set %ch_Down Factor 10
PROF_set %ch_Down onode.0 (LINX_create)
PROF_set %ch_Down odtype.0 32
PROF_set %engine.0 Mod4Init (MODULE_address DSAMPLE)
PROF_set %engine.0 Mod4Profile %ch_Down

SHL_rem *** Softmode ***
SHL_set ch_Up (PROF_create)
PROF_set %ch_Up NumIDs 1
PROF_set %ch_Up ID.0 Up
PROF_set %ch_Up Description "Description?"
PROF_set %ch_Up Type "Voltage"
PROF_set %ch_Up Units "V"
PROF_set %ch_Up SampleRate 400
PROF_set %ch_Up FSMin 0
PROF_set %ch_Up FSMax 1
PROF_set %ch_Up NumInputChs 1
PROF_set %ch_Up inode.0 (PROF_get %ch_F100 onode.0)
PROF_set %ch_Up DataStorage 0
PROF_set %ch_Up Factor 4
PROF_set %ch_Up onode.0 (LINX_create)
PROF_set %ch_Up odtype.0 32
PROF_set %engine.0 Mod5Init (MODULE_address USAMPLE)
PROF_set %engine.0 Mod5Profile %ch_Up

SHL_rem *** Softmode ***
SHL_set ch_Gen (PROF_create)
PROF_set %ch_Gen NumIDs 1
PROF_set %ch_Gen ID.0 Gen
PROF_set %ch_Gen Description "Description?"
PROF_set %ch_Gen Type "Type?"
PROF_set %ch_Gen Units "Units?"
PROF_set %ch_Gen SampleRate 1000
PROF_set %ch_Gen FSMin 0
PROF_set %ch_Gen FSMax 1
PROF_set %ch_Gen NumInputChs 1
PROF_set %ch_Gen inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Gen DataStorage 0
PROF_set %ch_Gen DelaySamples 250
PROF_set %ch_Gen OnSamples 500
PROF_set %ch_Gen OffSamples 1000
PROF_set %ch_Gen onode.0 (LINX_create)
PROF_set %ch_Gen odtype.0 264
PROF_set %engine.0 Mod6Init (MODULE_address TRIG_GEN)
PROF_set %engine.0 Mod6Profile %ch_Gen

SHL_rem *** Softmode ***
SHL_set ch_Min (PROF_create)
PROF_set %ch_Min NumIDs 1
PROF_set %ch_Min ID.0 Min
PROF_set %ch_Min Description "Description?"
PROF_set %ch_Min Type "Force"
PROF_set %ch_Min Units "N"
PROF_set %ch_Min SampleRate 1000
PROF_set %ch_Min FSMin -10
PROF_set %ch_Min FSMax 10
PROF_set %ch_Min NumInputChs 1
PROF_set %ch_Min inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Min DataStorage 0
PROF_set %ch_Min ResetEnable 0
PROF_set %ch_Min onode.0 (LINX_create)
PROF_set %ch_Min odtype.0 32
PROF_set %engine.0 Mod7Init (MODULE_address MINTRACK)
PROF_set %engine.0 Mod7Profile %ch_Min

SHL_rem *** Softmode ***
SHL_set ch_Max (PROF_create)
PROF_set %ch_Max NumIDs 1
PROF_set %ch_Max ID.0 Max
PROF_set %ch_Max Description "Description?"
PROF_set %ch_Max Type "Force"
PROF_set %ch_Max Units "N"
PROF_set %ch_Max SampleRate 1000
PROF_set %ch_Max FSMin -10
PROF_set %ch_Max FSMax 10
PROF_set %ch_Max NumInputChs 1
PROF_set %ch_Max inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Max DataStorage 0
PROF_set %ch_Max ResetEnable 1
PROF_set %ch_Max bnode (PROF_get %ch_Gen onode.0)
PROF_set %ch_Max TriggerMode 2
PROF_set %ch_Max onode.0 (LINX_create)
PROF_set %ch_Max odtype.0 32
PROF_set %engine.0 Mod8Init (MODULE_address MAXTRACK)
PROF_set %engine.0 Mod8Profile %ch_Max

SHL_rem *** Softmode ***
SHL_set ch_Range (PROF_create)
PROF_set %ch_Range NumIDs 1
PROF_set %ch_Range ID.0 Range
PROF_set %ch_Range Description "Description?"
PROF_set %ch_Range Type "Torque"
PROF_set %ch_Range Units "Nm"
PROF_set %ch_Range SampleRate 1000
PROF_set %ch_Range FSMin 0
PROF_set %ch_Range FSMax 20
PROF_set %ch_Range NumInputChs 1
PROF_set %ch_Range inode.0 (PROF_get %ch_I16 onode.0)
PROF_set %ch_Range DataStorage 0
PROF_set %ch_Range ResetEnable 1
PROF_set %ch_Range bnode (PROF_get %ch_L1 onode.0)
PROF_set %ch_Range TriggerMode 1
PROF_set %ch_Range onode.0 (LINX_create)
PROF_set %ch_Range odtype.0 272
PROF_set %engine.0 Mod9Init (MODULE_address RNGTRACK)
PROF_set %engine.0 Mod9Profile %ch_Range

SHL_rem *** Softmode ***
SHL_set ch_Rms (PROF_create)
PROF_set %ch_Rms NumIDs 1
PROF_set %ch_Rms ID.0 Rms
PROF_set %ch_Rms Description "Description?"
PROF_set %ch_Rms Type "Force"
PROF_set %ch_Rms Units "N"
PROF_set %ch_Rms SampleRate 10
PROF_set %ch_Rms FSMin 0
PROF_set %ch_Rms FSMax 0
PROF_set %ch_Rms NumInputChs 1
PROF_set %ch_Rms inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Rms DataStorage 0
PROF_set %ch_Rms Mode 2
PROF_set %ch_Rms DownSampleFactor 100
PROF_set %ch_Rms InputSampleRate 1000
PROF_set %ch_Rms onode.0 (LINX_create)
PROF_set %ch_Rms odtype.0 32
PROF_set %engine.0 Mod10Init (MODULE_address STATISTICS)
PROF_set %engine.0 Mod10Profile %ch_Rms

SHL_rem *** Softmode ***
SHL_set ch_User (PROF_create)
PROF_set %ch_User NumIDs 1
PROF_set %ch_User ID.0 User
PROF_set %ch_User Description "Description?"
PROF_set %ch_User Type "Type?"
PROF_set %ch_User Units "Units?"
PROF_set %ch_User SampleRate 1000
PROF_set %ch_User FSMin 0
PROF_set %ch_User FSMax 1
PROF_set %ch_User NumInputChs 1
PROF_set %ch_User inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_User DataStorage 0
PROF_set %ch_User TrigIndex 2
PROF_set %ch_User TrigInvert 1
PROF_set %ch_User onode.0 (LINX_create)
PROF_set %ch_User odtype.0 264
PROF_set %engine.0 Mod11Init (MODULE_address TRIG_INT)
PROF_set %engine.0 Mod11Profile %ch_User

SHL_rem *** Softmode ***
SHL_set ch_Timed (PROF_create)
PROF_set %ch_Timed NumIDs 1
PROF_set %ch_Timed ID.0 Timed
PROF_set %ch_Timed Description "Description?"
PROF_set %ch_Timed Type "Type?"
PROF_set %ch_Timed Units "Units?"
PROF_set %ch_Timed SampleRate 1000
PROF_set %ch_Timed FSMin 0
PROF_set %ch_Timed FSMax 1
PROF_set %ch_Timed NumInputChs 1
PROF_set %ch_Timed inode.0 (PROF_get %ch_L1 onode.0)
PROF_set %ch_Timed DataStorage 0
PROF_set %ch_Timed TriggerMode 3
PROF_set %ch_Timed DelayCount 100
PROF_set %ch_Timed DelayMode 3
PROF_set %ch_Timed SustainCount 2000
PROF_set %ch_Timed SustainMode 2
PROF_set %ch_Timed onode.0 (LINX_create)
PROF_set %ch_Timed odtype.0 264
PROF_set %engine.0 Mod12Init (MODULE_address TIMETRIG)
PROF_set %engine.0 Mod12Profile %ch_Timed

SHL_rem *** Softmode ***
SHL_set ch_Bits (PROF_create)
PROF_set %ch_Bits NumIDs 1
PROF_set %ch_Bits ID.0 Bits
PROF_set %ch_Bits Description "Description?"
PROF_set %ch_Bits Type "Type?"
PROF_set %ch_Bits Units "Units?"
PROF_set %ch_Bits SampleRate 1000
PROF_set %ch_Bits FSMin 0
PROF_set %ch_Bits FSMax 1
PROF_set %ch_Bits NumInputChs 1
PROF_set %ch_Bits inode.0 (PROF_get %ch_BM onode.0)
PROF_set %ch_Bits DataStorage 0
PROF_set %ch_Bits BitmapCheckMode 2
PROF_set %ch_Bits Mask 165
PROF_set %ch_Bits DoInvert 0
PROF_set %ch_Bits onode.0 (LINX_create)
PROF_set %ch_Bits odtype.0 264
PROF_set %engine.0 Mod13Init (MODULE_address BITMTRIG)
PROF_set %engine.0 Mod13Profile %ch_Bits

SHL_rem *** Softmode ***
SHL_set ch_Zeroed (PROF_create)
PROF_set %ch_Zeroed NumIDs 1
PROF_set %ch_Zeroed ID.0 Zeroed
PROF_set %ch_Zeroed Description "Description?"
PROF_set %ch_Zeroed Type "Count"
PROF_set %ch_Zeroed Units ""
PROF_set %ch_Zeroed SampleRate 1000
PROF_set %ch_Zeroed FSMin -1000
PROF_set %ch_Zeroed FSMax 1000
PROF_set %ch_Zeroed NumInputChs 1
PROF_set %ch_Zeroed inode.0 (PROF_get %ch_I32 onode.0)
PROF_set %ch_Zeroed DataStorage 0
PROF_set %ch_Zeroed bnode (PROF_get %ch_Timed onode.0)
PROF_set %ch_Zeroed TriggerMode 1
PROF_set %ch_Zeroed SuppValue -12
PROF_set %ch_Zeroed onode.0 (LINX_create)
PROF_set %ch_Zeroed odtype.0 800
PROF_set %engine.0 Mod14Init (MODULE_address TRIGZERO)
PROF_set %engine.0 Mod14Profile %ch_Zeroed

SHL_rem *** Softmode ***
SHL_set ch_Gate (PROF_create)
PROF_set %ch_Gate NumIDs 1
PROF_set %ch_Gate ID.0 Gate
PROF_set %ch_Gate Description "Description?"
PROF_set %ch_Gate Type "Type?"
PROF_set %ch_Gate Units "Units?"
PROF_set %ch_Gate SampleRate 1000
PROF_set %ch_Gate FSMin 0
PROF_set %ch_Gate FSMax 1
PROF_set %ch_Gate NumInputChs 1
PROF_set %ch_Gate inode.0 (PROF_get %ch_VF onode.0)
PROF_set %ch_Gate DataStorage 0
PROF_set %ch_Gate onode.0 (LINX_create)
PROF_set %ch_Gate odtype.0 264
PROF_set %engine.0 Mod15Init (MODULE_address FLAGGATE)
PROF_set %engine.0 Mod15Profile %ch_Gate

SHL_rem *** Softmode ***
SHL_set ch_Stop (PROF_create)
PROF_set %ch_Stop NumIDs 1
PROF_set %ch_Stop ID.0 Stop
PROF_set %ch_Stop Description "Description?"
PROF_set %ch_Stop Type "Type?"
PROF_set %ch_Stop Units "Units?"
PROF_set %ch_Stop SampleRate 1000
PROF_set %ch_Stop FSMin 0
PROF_set %ch_Stop FSMax 1
PROF_set %ch_Stop NumInputChs 1
PROF_set %ch_Stop inode.0 (PROF_get %ch_Timed onode.0)
PROF_set %ch_Stop DataStorage 0
PROF_set %ch_Stop onode.0 (LINX_create)
PROF_set %ch_Stop odtype.0 264
PROF_set %engine.0 Mod16Init (MODULE_address RUN_STOP)
PROF_set %engine.0 Mod16Profile %ch_Stop

SHL_rem *** Softmode ***
SHL_set ch_Crash (PROF_create)
PROF_set %ch_Crash NumIDs 1
PROF_set %ch_Crash ID.0 Crash
PROF_set %ch_Crash Description "Description?"
PROF_set %ch_Crash Type "Type?"
PROF_set %ch_Crash Units "Units?"
PROF_set %ch_Crash SampleRate 1000
PROF_set %ch_Crash FSMin 0
PROF_set %ch_Crash FSMax 1
PROF_set %ch_Crash NumInputChs 1
PROF_set %ch_Crash inode.0 (PROF_get %ch_User onode.0)
PROF_set %ch_Crash DataStorage 0
PROF_set %ch_Crash RunCrasherMode 1
PROF_set %ch_Crash onode.0 (LINX_create)
PROF_set %ch_Crash odtype.0 264
PROF_set %engine.0 Mod17Init (MODULE_address RUN_CRASH)
PROF_set %engine.0 Mod17Profile %ch_Crash
