#!/usr/bin/env bash
# Renders the welcome view's three pictures: one landscape at dawn before,
# during and after sunrise. Run from this folder; the JPEGs are committed.
set -euo pipefail
cd "$(dirname "$0")"

W=640
H=336

# render OUTPUT SUN_HEIGHT LIGHT: SUN_HEIGHT is the sun's centre as a fraction
# of the height, LIGHT from 0 (night) to 1 (day).
render() {
    local out=$1 sun=$2 light=$3
    # The two ridges as fractions of the height at each column.
    local near="(0.64+0.05*sin(X/W*8.2+0.5)+0.025*sin(X/W*19.5+1.7))"
    local far="(0.58+0.04*sin(X/W*5.1+2.1)+0.02*sin(X/W*13+0.3))"
    local t="(Y/H/0.64)"
    local d="(hypot(X/W-0.62,(Y/H-${sun})*H/W))"
    local glow="(exp(-pow(${d}/0.05,2))+0.45*exp(-pow(${d}/0.22,2)))"
    local disc="(lt(${d},0.035))"
    local shade="(1.25-0.45*Y/H)"
    channel() { # sky, far ridge, near ridge
        echo "min(255,if(gt(Y/H,${near}),$3,if(gt(Y/H,${far}),$2,$1)))"
    }
    local r g b
    r=$(channel "18+${t}*${t}*(150*${light}+60)+${glow}*200*${light}+${disc}*255" \
                "34+40*${light}+${glow}*50*${light}" "(12+12*${light})*${shade}")
    g=$(channel "26+${t}*${t}*(80*${light}+30)+${glow}*130*${light}+${disc}*225" \
                "34+24*${light}+${glow}*30*${light}" "(14+10*${light})*${shade}")
    b=$(channel "52+${t}*40*(1-${light})+(1-${t})*60+${glow}*40*${light}+${disc}*170" \
                "52+10*${light}" "(20+8*${light})*${shade}")
    ffmpeg -v error -y -f lavfi -i "color=c=black:s=${W}x${H}:d=1,format=rgb24" -frames:v 1 \
        -vf "geq=r='${r}':g='${g}':b='${b}',noise=alls=6:allf=u" -q:v 5 "$out"
}

render WelcomeBefore.jpg 0.66 0.35
render WelcomeExample.jpg 0.60 0.70
render WelcomeAfter.jpg 0.45 1.00
