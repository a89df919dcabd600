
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
PROF_set %ch_Gate NumInputChs 2
PROF_set %ch_Gate inode.0 (PROF_get %ch_VF onode.0)
PROF_set %ch_Gate inode.1 (PROF_get %ch_VF onode.0)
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

SHL_rem *** Softmode ***
SHL_set ch_Anom (PROF_create)
PROF_set %ch_Anom NumIDs 1
PROF_set %ch_Anom ID.0 Anom
PROF_set %ch_Anom Description "Description?"
PROF_set %ch_Anom Type "Type?"
PROF_set %ch_Anom Units "Units?"
PROF_set %ch_Anom SampleRate 10
PROF_set %ch_Anom FSMin 0
PROF_set %ch_Anom FSMax 15
PROF_set %ch_Anom NumInputChs 1
PROF_set %ch_Anom inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Anom DataStorage 0
PROF_set %ch_Anom ActiveBitMap 15
PROF_set %ch_Anom FlatLineGate 0.01
PROF_set %ch_Anom DriftGate 0.5
PROF_set %ch_Anom LimitMax 9.5
PROF_set %ch_Anom LimitMin -9.5
PROF_set %ch_Anom KurtosisMax 6
PROF_set %ch_Anom DownSampleFactor 100
PROF_set %ch_Anom InputSampleRate 1000
PROF_set %ch_Anom onode.0 (LINX_create)
PROF_set %ch_Anom odtype.0 264
PROF_set %engine.0 Mod18Init (MODULE_address ANOM_DETECT)
PROF_set %engine.0 Mod18Profile %ch_Anom

SHL_rem *** Softmode ***
SHL_set ch_Lagged (PROF_create)
PROF_set %ch_Lagged NumIDs 1
PROF_set %ch_Lagged ID.0 Lagged
PROF_set %ch_Lagged Description "Description?"
PROF_set %ch_Lagged Type "Force"
PROF_set %ch_Lagged Units "N"
PROF_set %ch_Lagged SampleRate 1000
PROF_set %ch_Lagged FSMin -10
PROF_set %ch_Lagged FSMax 10
PROF_set %ch_Lagged NumInputChs 1
PROF_set %ch_Lagged inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Lagged DataStorage 0
PROF_set %ch_Lagged ShiftCount -5
PROF_set %ch_Lagged onode.0 (LINX_create)
PROF_set %ch_Lagged odtype.0 32
PROF_set %engine.0 Mod19Init (MODULE_address TIMEBASE)
PROF_set %engine.0 Mod19Profile %ch_Lagged

SHL_rem *** Softmode ***
SHL_set ch_Elapsed (PROF_create)
PROF_set %ch_Elapsed NumIDs 1
PROF_set %ch_Elapsed ID.0 Elapsed
PROF_set %ch_Elapsed Description "Description?"
PROF_set %ch_Elapsed Type "Type?"
PROF_set %ch_Elapsed Units "Units?"
PROF_set %ch_Elapsed SampleRate 100
PROF_set %ch_Elapsed FSMin 0
PROF_set %ch_Elapsed FSMax 0
PROF_set %ch_Elapsed NumInputChs 1
PROF_set %ch_Elapsed inode.0 (PROF_get %ch_F100 onode.0)
PROF_set %ch_Elapsed DataStorage 0
PROF_set %ch_Elapsed DataType 32
PROF_set %ch_Elapsed DoDoubleSum 1
PROF_set %ch_Elapsed onode.0 (LINX_create)
PROF_set %ch_Elapsed odtype.0 32
PROF_set %engine.0 Mod20Init (MODULE_address TIMECHAN)
PROF_set %engine.0 Mod20Profile %ch_Elapsed

SHL_rem *** Softmode ***
SHL_set ch_Damage (PROF_create)
PROF_set %ch_Damage NumIDs 1
PROF_set %ch_Damage ID.0 Damage
PROF_set %ch_Damage Description "Description?"
PROF_set %ch_Damage Type "Type?"
PROF_set %ch_Damage Units "percent life"
PROF_set %ch_Damage SampleRate 10
PROF_set %ch_Damage FSMin 0
PROF_set %ch_Damage FSMax 0
PROF_set %ch_Damage NumInputChs 1
PROF_set %ch_Damage inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Damage DataStorage 0
PROF_set %ch_Damage FatigueModel 1
PROF_set %ch_Damage Hysteresis 0.5
PROF_set %ch_Damage sfp 900
PROF_set %ch_Damage b -0.1
PROF_set %ch_Damage EnduranceLimit 0
PROF_set %ch_Damage ScaleFactor 1
PROF_set %ch_Damage UnitsFactor 100
PROF_set %ch_Damage SumOnTrue 1
PROF_set %ch_Damage bnode (PROF_get %ch_Gen onode.0)
PROF_set %ch_Damage DownSampleFactor 100
PROF_set %ch_Damage StackSize 1024
PROF_set %ch_Damage InputSampleRate 1000
PROF_set %ch_Damage onode.0 (LINX_create)
PROF_set %ch_Damage odtype.0 32
PROF_set %engine.0 Mod21Init (MODULE_address FATDAMAGE)
PROF_set %engine.0 Mod21Profile %ch_Damage

SHL_rem *** Softmode ***
SHL_set ch_Strain (PROF_create)
PROF_set %ch_Strain NumIDs 1
PROF_set %ch_Strain ID.0 Strain
PROF_set %ch_Strain Description "Description?"
PROF_set %ch_Strain Type "Type?"
PROF_set %ch_Strain Units "microdamage"
PROF_set %ch_Strain SampleRate 20
PROF_set %ch_Strain FSMin 0
PROF_set %ch_Strain FSMax 0
PROF_set %ch_Strain NumInputChs 1
PROF_set %ch_Strain inode.0 (PROF_get %ch_F2 onode.0)
PROF_set %ch_Strain DataStorage 0
PROF_set %ch_Strain FatigueModel 2
PROF_set %ch_Strain Hysteresis 0
PROF_set %ch_Strain E 200000
PROF_set %ch_Strain sfp 1000
PROF_set %ch_Strain b -0.09
PROF_set %ch_Strain efp 0.6
PROF_set %ch_Strain c -0.6
PROF_set %ch_Strain ScaleFactor 1e-06
PROF_set %ch_Strain UnitsFactor 1e+06
PROF_set %ch_Strain SumOnTrue 0
PROF_set %ch_Strain DownSampleFactor 50
PROF_set %ch_Strain StackSize 1024
PROF_set %ch_Strain InputSampleRate 1000
PROF_set %ch_Strain onode.0 (LINX_create)
PROF_set %ch_Strain odtype.0 32
PROF_set %engine.0 Mod22Init (MODULE_address FATDAMAGE)
PROF_set %engine.0 Mod22Profile %ch_Strain

SHL_rem *** Softmode ***
SHL_set ch_Flow (PROF_create)
PROF_set %ch_Flow NumIDs 1
PROF_set %ch_Flow ID.0 Flow
PROF_set %ch_Flow Description "Description?"
PROF_set %ch_Flow Type "Force"
PROF_set %ch_Flow Units "N"
PROF_set %ch_Flow SampleRate 1000
PROF_set %ch_Flow FSMin 0
PROF_set %ch_Flow FSMax 0
PROF_set %ch_Flow NumInputChs 2
PROF_set %ch_Flow inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Flow inode.1 (PROF_get %ch_F2 onode.0)
PROF_set %ch_Flow DataStorage 0
PROF_set %ch_Flow FileVesk fil1.cal
PROF_set %ch_Flow FileVesk2 fil1.fld
PROF_set %ch_Flow DoPressureCorr 0
PROF_set %ch_Flow onode.0 (LINX_create)
PROF_set %ch_Flow odtype.0 32
PROF_set %engine.0 Mod23Init (MODULE_address CATVFLOW)
PROF_set %engine.0 Mod23Profile %ch_Flow

SHL_rem *** Softmode ***
SHL_set ch_State (PROF_create)
PROF_set %ch_State NumIDs 1
PROF_set %ch_State ID.0 State
PROF_set %ch_State Description "Description?"
PROF_set %ch_State Type "Type?"
PROF_set %ch_State Units "Units?"
PROF_set %ch_State SampleRate 100
PROF_set %ch_State FSMin 0
PROF_set %ch_State FSMax 0
PROF_set %ch_State NumInputChs 1
PROF_set %ch_State inode.0 (PROF_get %ch_F100 onode.0)
PROF_set %ch_State DataStorage 0
PROF_set %ch_State FileVesk fil1.smb
PROF_set %ch_State UseDefaultOut 1
PROF_set %ch_State DefaultOut -1
PROF_set %ch_State LatchCount 5
PROF_set %ch_State onode.0 (LINX_create)
PROF_set %ch_State odtype.0 32
PROF_set %engine.0 Mod24Init (MODULE_address STATEMAP)
PROF_set %engine.0 Mod24Profile %ch_State

SHL_rem *** Softmode ***
SHL_set ch_Sum (PROF_create)
PROF_set %ch_Sum NumIDs 1
PROF_set %ch_Sum ID.0 Sum
PROF_set %ch_Sum Description "Description?"
PROF_set %ch_Sum Type "Type?"
PROF_set %ch_Sum Units "Units?"
PROF_set %ch_Sum SampleRate 1000
PROF_set %ch_Sum FSMin 0
PROF_set %ch_Sum FSMax 0
PROF_set %ch_Sum NumInputChs 1
PROF_set %ch_Sum inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Sum DataStorage 0
PROF_set %ch_Sum InitialValue 2
PROF_set %ch_Sum ScaleFactor 0.001
PROF_set %ch_Sum ResetEnable 1
PROF_set %ch_Sum SumOnTrue 1
PROF_set %ch_Sum ResetOnExceed 0
PROF_set %ch_Sum bnode (PROF_get %ch_L1 onode.0)
PROF_set %ch_Sum TriggerMode 3
PROF_set %ch_Sum DoDoubleSum 1
PROF_set %ch_Sum onode.0 (LINX_create)
PROF_set %ch_Sum odtype.0 32
PROF_set %engine.0 Mod25Init (MODULE_address SUMER)
PROF_set %engine.0 Mod25Profile %ch_Sum

SHL_rem *** Softmode ***
SHL_set ch_Count (PROF_create)
PROF_set %ch_Count NumIDs 1
PROF_set %ch_Count ID.0 Count
PROF_set %ch_Count Description "Description?"
PROF_set %ch_Count Type "Type?"
PROF_set %ch_Count Units "Units?"
PROF_set %ch_Count SampleRate 1000
PROF_set %ch_Count FSMin 0
PROF_set %ch_Count FSMax 0
PROF_set %ch_Count NumInputChs 1
PROF_set %ch_Count inode.0 (PROF_get %ch_U32 onode.0)
PROF_set %ch_Count DataStorage 0
PROF_set %ch_Count InitialValue 0
PROF_set %ch_Count ScaleFactor 1
PROF_set %ch_Count ResetEnable 0
PROF_set %ch_Count SumOnTrue 0
PROF_set %ch_Count ResetOnExceed 1
PROF_set %ch_Count SumExceedValue 5000
PROF_set %ch_Count DoDoubleSum 0
PROF_set %ch_Count onode.0 (LINX_create)
PROF_set %ch_Count odtype.0 288
PROF_set %engine.0 Mod26Init (MODULE_address SUMER)
PROF_set %engine.0 Mod26Profile %ch_Count

SHL_rem *** Softmode ***
SHL_set ch_Rate (PROF_create)
PROF_set %ch_Rate NumIDs 1
PROF_set %ch_Rate ID.0 Rate
PROF_set %ch_Rate Description "Description?"
PROF_set %ch_Rate Type "Type?"
PROF_set %ch_Rate Units "Units?"
PROF_set %ch_Rate SampleRate 10
PROF_set %ch_Rate FSMin 0
PROF_set %ch_Rate FSMax 0
PROF_set %ch_Rate NumInputChs 1
PROF_set %ch_Rate inode.0 (PROF_get %ch_L1 onode.0)
PROF_set %ch_Rate DataStorage 0
PROF_set %ch_Rate Factor 100
PROF_set %ch_Rate CalScale 60
PROF_set %ch_Rate ResetCount 2000
PROF_set %ch_Rate onode.0 (LINX_create)
PROF_set %ch_Rate odtype.0 32
PROF_set %engine.0 Mod27Init (MODULE_address PULSE)
PROF_set %engine.0 Mod27Profile %ch_Rate

SHL_rem *** Softmode ***
SHL_set ch_Speed (PROF_create)
PROF_set %ch_Speed NumIDs 1
PROF_set %ch_Speed ID.0 Speed
PROF_set %ch_Speed Description "Description?"
PROF_set %ch_Speed Type "Strain"
PROF_set %ch_Speed Units "ue"
PROF_set %ch_Speed SampleRate 1000
PROF_set %ch_Speed FSMin 0
PROF_set %ch_Speed FSMax 0
PROF_set %ch_Speed NumInputChs 2
PROF_set %ch_Speed inode.0 (PROF_get %ch_F2 onode.0)
PROF_set %ch_Speed inode.1 (PROF_get %ch_I32 onode.0)
PROF_set %ch_Speed DataStorage 0
PROF_set %ch_Speed Chk_Rollover 1
PROF_set %ch_Speed onode.0 (LINX_create)
PROF_set %ch_Speed odtype.0 32
PROF_set %engine.0 Mod28Init (MODULE_address SGNSPEED)
PROF_set %engine.0 Mod28Profile %ch_Speed

SHL_rem *** Softmode ***
SHL_set ch_Deq (PROF_create)
PROF_set %ch_Deq NumIDs 2
PROF_set %ch_Deq ID.0 Deq
PROF_set %ch_Deq ID.1 DeqCycles
PROF_set %ch_Deq Description "Description?"
PROF_set %ch_Deq Type "Force"
PROF_set %ch_Deq Units "N"
PROF_set %ch_Deq SampleRate 10
PROF_set %ch_Deq FSMin 0
PROF_set %ch_Deq FSMax 0
PROF_set %ch_Deq NumInputChs 1
PROF_set %ch_Deq inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Deq DataStorage 0
PROF_set %ch_Deq Description2 "Closed cycles"
PROF_set %ch_Deq Type2 "Cycles"
PROF_set %ch_Deq Units2 "counts"
PROF_set %ch_Deq FSMin2 0
PROF_set %ch_Deq FSMax2 1e+07
PROF_set %ch_Deq Hysteresis 0.2
PROF_set %ch_Deq Slope 4
PROF_set %ch_Deq DownSampleFactor 100
PROF_set %ch_Deq StackSize 1024
PROF_set %ch_Deq InputSampleRate 1000
PROF_set %ch_Deq odtype.1 32
PROF_set %ch_Deq onode.0 (LINX_create)
PROF_set %ch_Deq odtype.0 32
PROF_set %ch_Deq onode.1 (LINX_create)
PROF_set %engine.0 Mod29Init (MODULE_address EQUIVLOAD)
PROF_set %engine.0 Mod29Profile %ch_Deq
