
SHL_rem *** Softmode ***
SHL_set ch_Anom (PROF_create)
PROF_set %ch_Anom NumIDs 1
PROF_set %ch_Anom ID.0 Anom
PROF_set %ch_Anom Description "Description?"
PROF_set %ch_Anom Type "Bitmap Logical"
PROF_set %ch_Anom Units "logic"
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
PROF_set %engine.0 Mod1Init (MODULE_address ANOM_DETECT)
PROF_set %engine.0 Mod1Profile %ch_Anom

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
PROF_set %engine.0 Mod2Init (MODULE_address TIMEBASE)
PROF_set %engine.0 Mod2Profile %ch_Lagged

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
PROF_set %engine.0 Mod3Init (MODULE_address TIMECHAN)
PROF_set %engine.0 Mod3Profile %ch_Elapsed

SHL_rem *** Softmode ***
SHL_set ch_Damage (PROF_create)
PROF_set %ch_Damage NumIDs 1
PROF_set %ch_Damage ID.0 Damage
PROF_set %ch_Damage Description "Description?"
PROF_set %ch_Damage Type "Fatigue Damage"
PROF_set %ch_Damage Units "percent life"
PROF_set %ch_Damage SampleRate 10
PROF_set %ch_Damage FSMin 0
PROF_set %ch_Damage FSMax 100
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
PROF_set %ch_Damage bnode (PROF_get %ch_L1 onode.0)
PROF_set %ch_Damage DownSampleFactor 100
PROF_set %ch_Damage StackSize 1024
PROF_set %ch_Damage InputSampleRate 1000
PROF_set %ch_Damage onode.0 (LINX_create)
PROF_set %ch_Damage odtype.0 32
PROF_set %engine.0 Mod4Init (MODULE_address FATDAMAGE)
PROF_set %engine.0 Mod4Profile %ch_Damage

SHL_rem *** Softmode ***
SHL_set ch_Strain (PROF_create)
PROF_set %ch_Strain NumIDs 1
PROF_set %ch_Strain ID.0 Strain
PROF_set %ch_Strain Description "Description?"
PROF_set %ch_Strain Type "Fatigue Damage"
PROF_set %ch_Strain Units "microdamage"
PROF_set %ch_Strain SampleRate 20
PROF_set %ch_Strain FSMin 0
PROF_set %ch_Strain FSMax 1e+06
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
PROF_set %engine.0 Mod5Init (MODULE_address FATDAMAGE)
PROF_set %engine.0 Mod5Profile %ch_Strain

SHL_rem *** Softmode ***
SHL_set ch_Flow (PROF_create)
PROF_set %ch_Flow NumIDs 1
PROF_set %ch_Flow ID.0 Flow
PROF_set %ch_Flow Description "Description?"
PROF_set %ch_Flow Type "Force"
PROF_set %ch_Flow Units "N"
PROF_set %ch_Flow SampleRate 1000
PROF_set %ch_Flow FSMin -10
PROF_set %ch_Flow FSMax 10
PROF_set %ch_Flow NumInputChs 2
PROF_set %ch_Flow inode.0 (PROF_get %ch_F1 onode.0)
PROF_set %ch_Flow inode.1 (PROF_get %ch_F2 onode.0)
PROF_set %ch_Flow DataStorage 0
PROF_set %ch_Flow FileVesk fil1.cal
PROF_set %ch_Flow FileVesk2 fil1.fld
PROF_set %ch_Flow DoPressureCorr 0
PROF_set %ch_Flow onode.0 (LINX_create)
PROF_set %ch_Flow odtype.0 32
PROF_set %engine.0 Mod6Init (MODULE_address CATVFLOW)
PROF_set %engine.0 Mod6Profile %ch_Flow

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
PROF_set %engine.0 Mod7Init (MODULE_address STATEMAP)
PROF_set %engine.0 Mod7Profile %ch_State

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
PROF_set %engine.0 Mod8Init (MODULE_address SUMER)
PROF_set %engine.0 Mod8Profile %ch_Sum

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
PROF_set %engine.0 Mod9Init (MODULE_address SUMER)
PROF_set %engine.0 Mod9Profile %ch_Count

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
PROF_set %engine.0 Mod10Init (MODULE_address PULSE)
PROF_set %engine.0 Mod10Profile %ch_Rate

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
PROF_set %engine.0 Mod11Init (MODULE_address SGNSPEED)
PROF_set %engine.0 Mod11Profile %ch_Speed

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
PROF_set %ch_Deq FSMax 10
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
PROF_set %engine.0 Mod12Init (MODULE_address EQUIVLOAD)
PROF_set %engine.0 Mod12Profile %ch_Deq
