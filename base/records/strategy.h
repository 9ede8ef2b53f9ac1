// The process-wide strategy record: switches, counts and thresholds of the slip tests, the float
// filter, the ambiguity fixing, the fast and time-differenced paths and the final-solution choice.
// Members are grouped by the engine step that reads them; SetVKTGnssUltimateStrategy writes
// the defaults listed in strategy.cpp.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct GnssUltimateStrategyRec {
  // read by detslp_gf_LCM_ee
  float gfslip_thres_gps;
  float gfslip_thres_bds;
  float gfslip_thres_gal;
  float gfslip_thres_glo;
  // read by tdfprocess
  float tdf_sdslip_fact;
  float tdf_ddslip_fact;
  // read by detslp_gf_LCM_ee
  uint8_t gfslip_bylam;
  float gfslip_lamfact;
  // read by detectsdcycslip
  uint8_t sdslip_on;
  float sdslip_fact;
  // read by detectddcycslip
  uint8_t ddslip_on;
  float ddslip_fact;
  // read by cycleslipdetect_ee_st
  uint8_t eeslip_markall;
  float eeslip_consth0;
  float eeslip_consth1;
  float eeslip_thres0;
  float eeslip_thresk;
  float eeslip_fact1;
  float eeslip_cap0;
  float eeslip_cap1;
  uint8_t eeslip_mincnt;
  float eeslip_minratio;
  float eeslip_clrratio;
  // read by nvxlib_spp_process, nvxlib_rtd_process: the receivers' slip steps before the filters
  // (bit 0: the rover's detector; bit 1: the base's detector and its vote at the base's fixed
  // coordinate; bit 2: the rover-only propagation's marks and votes reach the bookkeeping). Off
  // by default: on single-frequency data with a gappy base they flag far more than slipped.
  uint8_t rcvslip_steps;
  // read by ChangeVKTGnssUltimateStrategyByFamode, RobustFinResult2_UBMini, nvxlib_fast_process
  uint8_t fastdatum_strategy;
  int32_t fastdatum_level;
  // read by GetFastResult, RobustFinResult2_UBMini
  float fast_1;
  float fast_2;
  float fast_3;
  float fast_4;
  // read by RobustFinResult2_UBMini
  float fast_5;
  float fast_6;
  // read by nvxlib_init_rtktc_opt_default
  uint8_t defopt87;
  // read by runMiscCondition
  uint8_t misc_1;
  // read by AdvStX, tdfprocess
  float advstx_1;
  // read by getabrateallsky
  float abrate_1;
  // read by AdvStX
  float advstx_2;
  // read by nvxlib_init_rtktc_opt_default
  uint8_t defopt88;
  // read by AdvStX
  uint8_t advstx_3;
  uint8_t advstx_4;
  // read by chSlipStat_adv, getabrateallsky
  uint8_t abrate_2;
  float abrate_3;
  // read by an inner routine of the epoch-differenced double-difference adjustment that getadj_result_other_dd and tdfprocess call
  float misc_2;
  // read by the same routine and by runMiscCondition
  float misc_3;
  float misc_4;
  // read by getabrate_dd
  float abrate_4;
  // read by selbestadj_result_dd
  float bestadj_1;
  // read by get_diff_opt
  float diffopt_1;
  // read by tdfprocess
  float tdf_1;
  // read by an inner routine of relpos_single (the float update)
  int32_t relpos_1;
  // read by UpdateFastFilterFixInfoSimple
  int32_t fastftr_1;
  // read by GetFastResult, UpdateFastFilterFixInfoSimple
  int32_t fast_7;
  // read by tdffilter_tdf_pro_lsq
  int32_t tdf_2;
  // read by selbestadj_result_dd
  uint8_t bestadj_2;
  // read by AdvStX, tdfprocess
  uint8_t advstx_5;
  // read by extractconnoslip
  uint8_t connoslip_on;
  // read by rcycslpDF
  uint8_t rslip_1;  // slpsnrmin: SNR (dB-Hz) below which an unslipped phase is marked slipped
  // read by formsdobs
  uint8_t sd_minsnr;
  // read by nvxlib_rtktc_filter_only, nvxlib_rtktc_fix_only
  uint8_t ctrl_1;
  uint8_t ctrl_2;
  uint8_t ctrl_3;
  uint8_t ctrl_4;
  // read by initrtkfilterfix
  float ftr_holdfact;
  // read by FusionDDSolve
  uint8_t fusion_1;
  uint8_t fusion_2;
  uint8_t fusion_3;
  // read by an inner routine of relpos_single (the float update)
  uint8_t relpos_2;
  float relpos_3;
  float relpos_4;
  float relpos_5;
  float relpos_6;
  float relpos_7;
  float relpos_8;
  float relpos_9;
  // read by formddobs
  uint8_t ddref_method;
  // read by nvxlib_init_rtktc_opt_default
  float trop_humi;
  float trop_temp;
  // read by prcnoise
  uint8_t prn_mode;
  float prn_fact;
  // read by an inner routine of relpos_single (the float update)
  uint8_t relpos_10;
  // read by FusionDDSolve and an inner routine of it
  uint8_t fusion_4;
  // read by an inner routine of relpos_single (the float update)
  uint8_t relpos_11;
  // read by FusionDDSolve
  float fusion_5;
  // read by relfix_single
  uint8_t relfix_1;
  uint8_t relfix_2;
  uint8_t relfix_3;
  uint8_t relfix_4;
  // read by GetGoToRobustInfo
  float gotorobust_thres;
  // read by an inner routine of relpos_single (the float update)
  float relpos_12;
  // read by getsysfactor and formp_ele_sqr_sysFact
  float elefact_gps;
  float elefact_bds;
  float elefact_glo;
  float elefact_gal;
  // read by FusionDDSolve
  uint8_t fusion_6;
  // read by GoToFix
  uint8_t gotofix_1;
  uint8_t gotofix_2;
  uint8_t gotofix_3;
  float gotofix_4;
  uint8_t gotofix_5;
  uint8_t gotofix_6;
  float gotofix_7;
  uint8_t gotofix_8;
  uint8_t gotofix_9;
  float gotofix_10;
  uint8_t gotofix_11;
  uint8_t gotofix_12;
  uint8_t gotofix_13;
  uint8_t gotofix_14;
  uint8_t gotofix_15;
  float gotofix_16;
  // read by setfixstgamb
  float fixstg_1;
  uint8_t fixstg_2;
  uint8_t fixstg_3;
  float fixstg_4;
  uint8_t fixstg_5;
  uint8_t fixstg_6;
  uint8_t fixstg_7;
  float fixstg_8;
  uint8_t fixstg_9;
  uint8_t fixstg_10;
  uint8_t fixstg_11;
  float fixstg_12;
  uint8_t fixstg_13;
  uint8_t fixstg_14;
  // read by GoToFix
  uint8_t gotofix_17;
  float gotofix_18;
  // read by VKTARSdcs
  uint8_t arsdcs_1;
  uint8_t arsdcs_2;
  uint8_t arsdcs_3;
  // read by getratiolevel
  float ratio_1;
  float ratio_2;
  uint8_t ratio_3;
  uint8_t ratio_4;
  uint8_t ratio_5;
  uint8_t ratio_6;
  float ratio_7;
  float ratio_8;
  float ratio_9;
  float ratio_10;
  float ratio_11;
  float ratio_12;
  float ratio_13;
  float ratio_14;
  float ratio_15;
  float ratio_16;
  float ratio_17;
  float ratio_18;
  float ratio_19;
  uint8_t ratio_20;
  uint8_t ratio_21;
  uint8_t ratio_22;
  uint8_t ratio_23;
  uint8_t ratio_24;
  uint8_t ratio_25;
  uint8_t ratio_26;
  uint8_t ratio_27;
  uint8_t ratio_28;
  float ratio_29;
  float ratio_30;
  float ratio_31;
  float ratio_32;
  float ratio_33;
  float ratio_34;
  float ratio_35;
  float ratio_36;
  float ratio_37;
  float ratio_38;
  float ratio_39;
  float ratio_40;
  float ratio_41;
  float ratio_42;
  float ratio_43;
  float ratio_44;
  float ratio_45;
  uint8_t ratio_46;
  uint8_t ratio_47;
  uint8_t ratio_48;
  uint8_t ratio_49;
  float ratio_50;
  float ratio_51;
  float ratio_52;
  float ratio_53;
  float ratio_54;
  float ratio_55;
  float ratio_56;
  float ratio_57;
  float ratio_58;
  float ratio_59;
  float ratio_60;
  float ratio_61;
  float ratio_62;
  float ratio_63;
  float ratio_64;
  float ratio_65;
  float ratio_66;
  float ratio_67;
  float ratio_68;
  float ratio_69;
  float ratio_70;
  float ratio_71;
  float ratio_72;
  float ratio_73;
  float ratio_74;
  float ratio_75;
  float ratio_76;
  float ratio_77;
  uint8_t ratio_78;
  float ratio_79;
  float ratio_80;
  float ratio_81;
  uint8_t ratio_82;
  uint8_t ratio_83;
  uint8_t ratio_84;
  uint8_t ratio_85;
  uint8_t ratio_86;
  uint8_t ratio_87;
  uint8_t ratio_88;
  uint8_t ratio_89;
  uint8_t ratio_90;
  float ratio_91;
  float ratio_92;
  float ratio_93;
  float ratio_94;
  float ratio_95;
  float ratio_96;
  float ratio_97;
  float ratio_98;
  float ratio_99;
  float ratio_100;
  float ratio_101;
  float ratio_102;
  float ratio_103;
  float ratio_104;
  float ratio_105;
  float ratio_106;
  float ratio_107;
  float ratio_108;
  float ratio_109;
  float ratio_110;
  float ratio_111;
  float ratio_112;
  float ratio_113;
  float ratio_114;
  float ratio_115;
  float ratio_116;
  uint8_t ratio_117;
  float ratio_118;
  // read by AdjFixByEnviromentInfo
  uint8_t arrule_1;
  uint8_t arrule_2;
  uint8_t arrule_3;
  uint8_t arrule_4;
  // read by vktarn
  uint8_t arrule_5;
  uint8_t arrule_6;
  uint8_t arrule_7;
  uint8_t arrule_8;
  uint8_t arrule_9;
  uint8_t arrule_10;
  uint8_t arrule_11;
  uint8_t arrule_12;
  uint8_t arrule_13;
  uint8_t arrule_14;
  uint8_t arrule_15;
  uint8_t arrule_16;
  uint8_t arrule_17;
  uint8_t arrule_18;
  uint8_t arrule_19;
  // read by vktarnw_adv_bp
  uint8_t arrule_20;
  uint8_t arrule_21;
  uint8_t arrule_22;
  uint8_t arrule_23;
  uint8_t arrule_24;
  uint8_t arrule_25;
  uint8_t arrule_26;
  uint8_t arrule_27;
  // read by ARManualFix
  uint8_t arrule_28;
  uint8_t arrule_29;
  uint8_t arrule_30;
  uint8_t arrule_31;
  uint8_t arrule_32;
  uint8_t arrule_33;
  uint8_t arrule_34;
  uint8_t arrule_35;
  uint8_t arrule_36;
  uint8_t arrule_37;
  // read by ARManualFix_Hist
  uint8_t arrule_38;
  uint8_t arrule_39;
  // read by ARManualFix_Enough
  uint8_t arrule_40;
  uint8_t arrule_41;
  // read by cbmat_sparse
  uint8_t arrule_42;
  // read by vktarn, vktarnw_adv_bp
  uint8_t arrule_43;
  // read by an inner routine of GoToFix_Sim
  uint8_t fixsim_1;
  float fixsim_2;
  uint8_t fixsim_3;
  uint8_t fixsim_4;
  float fixsim_5;
  uint8_t fixsim_6;
  float fixsim_7;
  uint8_t fixsim_8;
  float fixsim_9;
  uint8_t fixsim_10;
  uint8_t fixsim_11;
  uint8_t fixsim_12;
  uint8_t fixsim_13;
  // read by GoToFix_Sim
  float fixsim_14;
  float fixsim_15;
  float fixsim_16;
  uint8_t fixsim_17;
  // read by GetFastResult
  uint8_t fast_8;
  // read by AdjTDFPriorXVar
  float tdfprior_1;
  float tdfprior_2;
  uint8_t tdfprior_3;
  float tdfprior_4;
  float tdfprior_5;
  float tdfprior_6;
  float tdfprior_7;
  float tdfprior_8;
  // read by tdffilter_tdf_pro
  uint8_t tdf_3;
  float tdf_4;
  float tdf_5;
  float tdf_6;
  float tdf_7;
  float tdf_8;
  // read by GetFastResult
  float fast_9;
  float fast_10;
  float fast_11;
  float fast_12;
  float fast_13;
  float fast_14;
  uint8_t fast_15;
  uint8_t fast_16;
  // read by GetFixResultByCmprsol
  uint8_t cmprsol_1;
  float cmprsol_2;
  float cmprsol_3;
  float cmprsol_4;
  float cmprsol_5;
  float cmprsol_6;
  float cmprsol_7;
  float cmprsol_8;
  float cmprsol_9;
  float cmprsol_10;
  float cmprsol_11;
  float cmprsol_12;
  float cmprsol_13;
  float cmprsol_14;
  // read by DecideUpateDatum2ByFastSol
  float datum_1;
  float datum_2;
  float datum_3;
  float datum_4;
  uint8_t datum_5;
  float datum_6;
  float datum_7;
  // read by SelectNewOldFilterFixInfoByWeight
  float selftr_1;
  float selftr_2;
  uint8_t selftr_3;
  uint8_t selftr_4;
  uint8_t selftr_5;
  uint8_t selftr_6;
  uint8_t selftr_7;
  uint8_t selftr_8;
  uint8_t selftr_9;
  // read by GetFastResult
  uint8_t fast_17;
  // read by the prior position of the float epoch
  uint8_t priorqmode;  // residual-quality scaling of the prior variance: 1, 2 or 3, other none
  float priorqa, priorqb, priorqc, priorqe, priorqk1, priorqk2, priorqmax;  // mode 1 bounds
  float minpriorvar;   // lower bound of the prior position variance (m^2)
  // read by the float-epoch driver
  int32_t tdfparam;    // integer handed to the epoch-differenced adjustment
  uint8_t tdfflag;     // reference rule handed to it
  uint8_t adaptqsw;    // non-zero: the covariance scaling of the float epoch runs
} GnssUltimateStrategyRec;

// The exported record; zero until SetVKTGnssUltimateStrategy runs.
ORBILINK_API GnssUltimateStrategyRec GnssUltimateStrategy;

// Writes every member's default; returns 0.
ORBILINK_API int SetVKTGnssUltimateStrategy(void);

// Switches the two fast-datum members by fix mode a, switch b and flags c; returns 0.
ORBILINK_API int ChangeVKTGnssUltimateStrategyByFamode(int a, int b, int c);

ORBILINK_C_END
