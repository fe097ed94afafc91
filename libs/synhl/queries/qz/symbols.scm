(rule name: (identifier) @symbol.rule)
(scenario name: (_) @symbol.scenario)
(word name: (identifier) @symbol.word)
