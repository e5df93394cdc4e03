export const fmg = 1;
