# Lines per level (the third field) and the ten most frequent messages.
{ levels[$3]++; m = substr($0, 21 + length($3) + 1); messages[m]++ }
END {
    n = 0
    for (l in levels) names[++n] = l
    for (i = 2; i <= n; i++) for (j = i; j > 1 && names[j - 1] > names[j]; j--) { t = names[j]; names[j] = names[j - 1]; names[j - 1] = t }
    for (i = 1; i <= n; i++) print names[i], levels[names[i]]
    for (k = 1; k <= 10; k++) {
        best = ""; c = -1
        for (m in messages) if (messages[m] > c) { c = messages[m]; best = m }
        print c, best; delete messages[best]
    }
}
