#pragma once

// Small word pages in the shape the online dictionary serves: one entry block with its
// pronunciations, sense blocks with level labels, definitions, translations and examples.

#include <string>

namespace quillora::test {

// "schedule" for simplified Chinese: noun, British and American IPA, three senses (one with
// four examples), a sense whose definition is only markup, entities and inline tags.
inline const std::string schedulePage = R"HTML(<!DOCTYPE html>
<html lang="zh-Hans"><head><meta charset="utf-8"><title>SCHEDULE | 在剑桥英语-中文(简体)词典中的解释及翻译</title></head>
<body><div class="page">
<div class="pr entry-body__el">
 <div class="pos-header dpos-h">
  <div class="di-title"><span class="headword hdb tw-bw dhw dpos-h_hw "><span class="hw dhw">schedule</span></span></div>
  <div class="posgram dpos-g hdib lmr-5"><span class="pos dpos" title="A word that refers to a person, place, idea, event or thing.">noun</span> <span class="gram dgram">[ C ]</span></div>
  <span class="uk dpron-i "><span class="region dreg">uk</span><span class="daud"><audio class="hdn" preload="none"><source type="audio/mpeg" src="/media/uk_pron/schedule.mp3"/></audio></span>
   <span class="pron dpron">/<span class="ipa dipa lpr-2 lpl-1">ˈʃedʒ.uːl</span>/</span></span>
  <span class="us dpron-i "><span class="region dreg">us</span><span class="daud"><audio class="hdn" preload="none"><source type="audio/mpeg" src="/media/us_pron/schedule.mp3"/></audio></span>
   <span class="pron dpron">/<span class="ipa dipa lpr-2 lpl-1">ˈskedʒ.uːl</span>/</span></span>
 </div>
 <div class="pos-body">
  <div class="def-block ddef_block " data-wl-senseid="ID_00028421_01">
   <div class="ddef_h"><span class="def-info ddef-info"><span class="epp-xref dxref B1">B1</span> </span>
    <div class="def ddef_d db">a list of planned activities or things to be done showing the times or dates when they are intended to <b>happen</b> or be done: </div></div>
   <div class="def-body ddef_b"><span class="trans dtrans dtrans-se  break-cj" lang="zh-Hans">日程安排，工作计划，进度表</span>
    <div class="examp dexamp"> <span class="eg deg">We&#39;re working to a tight <a class="query" href="/search/?q=schedule">schedule</a>.</span> <span class="trans dtrans dtrans-se hdb break-cj" lang="zh-Hans">我们按照很紧的日程工作。</span></div>
    <div class="examp dexamp"> <span class="eg deg">I have a very busy schedule&nbsp;&ndash; can we meet next week?</span> <span class="trans dtrans dtrans-se hdb break-cj" lang="zh-Hans">我的日程很满——我们下周见面好吗？</span></div>
    <div class="examp dexamp"> <span class="eg deg">The work was completed on schedule.</span></div>
    <div class="examp dexamp"> <span class="eg deg">A fourth example that is never kept.</span> <span class="trans dtrans dtrans-se hdb break-cj" lang="zh-Hans">第四个例句。</span></div>
   </div>
  </div>
  <div class="def-block ddef_block " data-wl-senseid="ID_00028421_02">
   <div class="ddef_h"><div class="def ddef_d db"> <span class="x-h dx-h"></span> : </div></div>
   <div class="def-body ddef_b"><span class="trans dtrans" lang="zh-Hans">被跳过的释义</span></div>
  </div>
  <div class="def-block ddef_block " data-wl-senseid="ID_00028421_03">
   <div class="ddef_h"><span class="def-info ddef-info"><span class="epp-xref dxref C1">C1</span> </span>
    <div class="def ddef_d db">a list of the times when buses, trains, etc. arrive and leave</div></div>
   <div class="def-body ddef_b"><span class="trans dtrans dtrans-se  break-cj" lang="zh-Hans">（公共汽车、火车等的）时刻表</span>
    <div class="examp dexamp"> <span class="eg deg">a train &ldquo;schedule&rdquo;</span> <span class="trans dtrans dtrans-se hdb break-cj" lang="zh-Hans">火车时刻表</span></div>
   </div>
  </div>
  <div class="def-block ddef_block " data-wl-senseid="ID_00028421_04">
   <div class="ddef_h"><div class="def ddef_d db">an official list of things</div></div>
  </div>
 </div>
</div>
</div></body></html>
)HTML";

// The page the site answers with for a word it does not know: a search page without an entry.
inline const std::string spellcheckPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>在剑桥英语-中文(简体)词典中搜索</title></head>
<body><div class="hfl-s lt2b lmt-10 lmb-25 lp-s_r-20"><h1 class="fs36 lmt-5 feature-w-big">&ldquo;qwzx&rdquo;的拼写检查</h1>
<p>您是否想要查找：</p><ul class="hul-u"><li><a href="/dictionary/english-chinese-simplified/quiz">quiz</a></li></ul></div></body></html>
)HTML";

} // namespace quillora::test
